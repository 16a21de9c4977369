// The toolkit wrappers, the records and the method objects without a
// server. The memcheck run of this program (see CMakeLists.txt) also shows
// that nothing here leaves a toolkit object behind.
#include "CKalvor.h"
#include "DictionaryMethods.h"
#include "DictionaryRecords.h"
#include "LexivaneSearch.h"
#include "test_support.h"
#include "text_pieces.h"

#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>
#include <kalvor_build_settings.h>

#include <functional>
#include <sstream>
#include <string>

using namespace CKalvor;
using lexivane_test::envelopeWithBody;
using lexivane_test::eucJpToUtf8;

namespace {

::testing::Environment* const toolkit =
    ::testing::AddGlobalTestEnvironment(new lexivane_test::ToolkitEnvironment);

// Only compared as a name in the namespace tests and never resolved, so another non-empty URI
// would serve as well.
const char* const kNs = "urn:test";

// ---- check and class names ---------------------------------------------------

struct CheckCase {
    // Compared with class_name of the thrown kalvor_failed and also used as the trace label, so a
    // mismatch is reported under the wrapper it concerns.
    const char* expectedName;
    std::function<void(int)> check;  // calls check(code) on a fresh wrapper
};

// Runs one table over seven wrapper kinds: code 0 has to pass, and a non-zero code has to throw
// and arrive unchanged in error_code. The class name is what tells a caller where a failure arose,
// so it is compared for each kind separately.
TEST(WrapperCheck, ZeroPassesAndAnyOtherCodeThrowsWithTheWrappersClassName) {
    Envelope env("1.1", "SOAP-ENV");
    Block block = env.addBodyBlock("X");
    XMLElm child = block.addChild("c");
    String text;
    ByteArray bytes;
    Transport transport;
    // A concrete method object is expected to report failures as Method, not as GetDicList; its
    // own name comes from methodName().
    GetDicList method;
    // The lambdas hold references to the locals above, so those must be declared first and outlive
    // the table. std::function gives the unrelated wrapper types one callable type to loop over.
    const CheckCase cases[] = {
        {"Envelope", [&](int c) { env.check(c); }},    {"Block", [&](int c) { block.check(c); }},
        {"XMLElm", [&](int c) { child.check(c); }},    {"String", [&](int c) { text.check(c); }},
        {"ByteArray", [&](int c) { bytes.check(c); }}, {"Transport", [&](int c) { transport.check(c); }},
        {"Method", [&](int c) { method.check(c); }},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.expectedName);
        EXPECT_NO_THROW(c.check(0));
        // One plain negative number and one toolkit constant, so a check() that reacted to a
        // single value, or replaced the code with its own, would be noticed.
        for (int code : {-1, KALVOR_E_NO_ELEMENT}) {
            try {
                c.check(code);
                // Reached only when check() returned normally. It records the failure without
                // leaving the test, so the remaining codes and wrappers are still tried.
                ADD_FAILURE() << "no exception for " << code;
            } catch (const kalvor_failed& e) {
                EXPECT_EQ(e.class_name, c.expectedName);
                EXPECT_EQ(e.error_code, code);
            }
        }
    }
}

// The failure is the class name and the code, in this order, and nothing
// else: a binding of two names takes exactly two members.
TEST(WrapperCheck, TheFailureHoldsTheClassNameAndTheCodeOnly) {
    // A thrown object has to be copyable or movable. If a new member took copying away, the build
    // would stop here instead of a run going wrong.
    static_assert(std::is_copy_constructible_v<kalvor_failed>);
    auto [name, code] = kalvor_failed("Envelope", -1);
    EXPECT_EQ(name, "Envelope");
    EXPECT_EQ(code, -1);
}

TEST(WrapperCheck, AFailingToolkitCallNamesTheObjectItWasMadeOn) {
    XMLElm absent;  // null handle: every toolkit call on it fails
    Block absentBlock;
    try {
        absent.getChild("x");
        ADD_FAILURE();
    } catch (const kalvor_failed& e) {
        EXPECT_EQ(e.class_name, "XMLElm");
        EXPECT_EQ(e.error_code, KALVOR_E_NULL_ARGUMENT);
    }
    try {
        // The String argument is built before addChild() runs, and that step succeeds. The failure
        // must therefore carry the name of the object the call was made on, Block, and not that of
        // its argument.
        absentBlock.addChild("n", String("v"));
        ADD_FAILURE();
    } catch (const kalvor_failed& e) {
        EXPECT_EQ(e.class_name, "Block");
    }
}

// int64_t is an integer too but is expected to stay unnamed, so a 64-bit value is not labelled
// int. Mapping it or std::string later means changing the last two expectations.
TEST(TypeName, MapsTheFourNativeTypesAndNothingElse) {
    EXPECT_EQ(typeName<int32_t>(), "int");
    EXPECT_EQ(typeName<float>(), "float");
    EXPECT_EQ(typeName<double>(), "double");
    EXPECT_EQ(typeName<bool>(), "bool");
    EXPECT_EQ(typeName<std::string>(), "unknown");
    EXPECT_EQ(typeName<int64_t>(), "unknown");
}

// ---- namespaces -----------------------------------------------------------------

bool inNamespace(const XMLElm& e, const char* uri) { return kalvor::in_namespace(e.handle(), uri); }

// The block is given a real namespace first, because only then would a toolkit call with an empty
// URI leave a visible trace. Both an empty and a filled prefix are tried, since the URI alone must
// decide.
TEST(SetNamespace, AnEmptyUriMakesNoToolkitCallWhateverThePrefix) {
    Envelope env("1.1", "SOAP-ENV");
    Block block = env.addBodyBlock("X");
    block.setNamespace(kNs, "p");
    for (const char* prefix : {"", "q"}) {
        block.setNamespace("", prefix);  // the toolkit would clear the namespace
        EXPECT_TRUE(inNamespace(block, kNs));
    }
    XMLElm absent;
    EXPECT_NO_THROW(absent.setNamespace("", "p"));  // a call on null would throw
    // The counterpart of the line above: the same null element with a non-empty URI does throw.
    // Without it, the silence of the empty-URI call would not prove that no toolkit call was made.
    EXPECT_THROW(absent.setNamespace(kNs, "p"), kalvor_failed);
}

TEST(SetNamespace, AnEmptyPrefixLeavesThePrefixToTheToolkit) {
    Envelope env("1.1", "SOAP-ENV");
    Block block = env.addBodyBlock("X");
    block.setNamespace(kNs, "");
    EXPECT_TRUE(inNamespace(block, kNs));
    std::string markup = block.toString("UTF-8");
    EXPECT_EQ(markup.find("xmlns=\""), std::string::npos) << markup;  // no empty-prefix declaration
    // Looks for a colon before X and a prefixed declaration after it. The prefix itself is left
    // open, so the test does not depend on which one the toolkit picks.
    EXPECT_NE(markup.find(":X xmlns:"), std::string::npos) << markup;
}

// ---- envelopes --------------------------------------------------------------------

TEST(Envelope, GetBodyBlockOfAnAbsentBlockIsANullBlockNotAnError) {
    // The body holds GetDicList only, so the lookup of Fault finds nothing. Callers can tell
    // presence from absence by handle(); the second lookup shows that the null comes from the
    // missing block and not from the lookup itself.
    Envelope env("1.1", "SOAP-ENV");
    env.addBodyBlock("GetDicList");
    Block fault = env.getBodyBlock("Fault");
    EXPECT_EQ(fault.handle(), nullptr);
    EXPECT_NE(env.getBodyBlock("GetDicList").handle(), nullptr);
}

// Follows the reference count: creation gives 1, the retain makes it 2, the end of the inner scope
// brings it back to 1, and own releases the last one. A wrapper that retained once more would
// leave the envelope behind; one that released twice would break the lookup after the scope.
TEST(Envelope, AnAdoptedEnvelopeIsReleasedByItsWrapper) {
    kalvor::Envelope own;  // this test's own reference
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(own)), 0);
    KalvorEnvelopeRetain(own.get());  // the one the wrapper adopts
    {
        // The inner scope makes the wrapper's destructor run before the checks below, while own
        // still holds its reference.
        Envelope adopted(own.get());
        EXPECT_TRUE(adopted.isBorrowed());
        adopted.addBodyBlock("Answer");
    }
    // The wrapper dropped its reference and took none: ours still works and
    // is the last one (memcheck reports the envelope if it is not freed).
    KalvorBlock* block = nullptr;
    // Finds the block that was added through the wrapper, which shows that both handles meant one
    // envelope and that it outlived the wrapper.
    EXPECT_EQ(KalvorEnvelopeGetBodyBlockMB(own.get(), "Answer", &block), 0);
    EXPECT_NE(block, nullptr);
}

TEST(Envelope, DumpFramesTheEnvelopeWithItsLabel) {
    Envelope env("1.1", "SOAP-ENV");
    env.addBodyBlock("Ping");
    std::ostringstream out;
    env.dump(out, "Ping Created Request Message");
    std::string text = out.str();
    // rfind with start position 0 can match only at the very beginning, so this is a starts-with
    // test that does not scan the whole text.
    EXPECT_EQ(text.rfind("=========== Ping Created Request Message begin =========\n<?xml", 0), 0u) << text;
    EXPECT_NE(text.find("Ping"), std::string::npos);
    // The three spaces after "end" make this line as long as the "begin" line, and they are part
    // of the expected format.
    const std::string end = "\n=========== Ping Created Request Message end   =========\n";
    // Has to be a fatal assertion: with a shorter text the unsigned subtraction below would wrap
    // round and substr() would throw out_of_range.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// ---- values, strings and markup -------------------------------------------------

TEST(ElementValue, AValuelessElementReadsAsEmptyText) {
    auto env = envelopeWithBody("<R><Empty/><Full>x</Full></R>");
    Block r = env->getBodyBlock("R");
    // Filled beforehand so that a getValue() which leaves its argument alone for an empty element
    // would fail the test.
    std::string text = "previous";
    r.getChild("Empty").getValue(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(r.getChildValue("Full").getString(), "x");
}

TEST(StringFormat, FormatsWithoutALengthLimit) {
    String count;
    count.format("%d item(s) match(es).", 3);
    EXPECT_EQ(count.getString(), "3 item(s) match(es).");

    // Well beyond usual fixed buffer sizes such as 1024 or 2048, so a formatter that truncated its
    // output would show up in the comparison.
    const std::string big(3000, 'w');
    String longText;
    longText.format("%s", big.c_str());
    EXPECT_EQ(longText.getString(), big);

    // Non-ASCII bytes have to come back as they went in; no charset conversion is asked for here.
    String japanese(std::string("検索"));
    EXPECT_EQ(japanese.getString(), "検索");
}

TEST(Markup, ToStringGivesTheElementWithItsTagsInTheNamedCharset) {
    auto env = envelopeWithBody("<R><Head><title>犬</title><meta content=\"a\"/></Head></R>");
    XMLElm head = env->getBodyBlock("R").getChild("Head");
    // The result is EUC-JP bytes. Tags are plain ASCII and therefore the same in both charsets, so
    // the prefix can be checked directly, while the whole text is converted to UTF-8 before it
    // meets the literal.
    std::string euc = head.toString("EUC-JP");
    EXPECT_EQ(euc.rfind("<Head>", 0), 0u);
    EXPECT_EQ(eucJpToUtf8(euc), "<Head><title>犬</title><meta content=\"a\"/></Head>");
    EXPECT_EQ(XMLElm().toString("EUC-JP"), "");  // an absent element
}

// ---- getArray -----------------------------------------------------------------------

struct ArrayCase {
    // Also becomes part of the test's name through the generator below, so it must be unique
    // within the suite and hold only letters, digits and underscores.
    const char* name;
    const char* list;                        // the list element's markup
    std::vector<std::string> expectedNames;  // Name of each record read
};

// gtest prints a case by its name, not by its bytes (padding included).
void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class GetArray : public ::testing::TestWithParam<ArrayCase> {};

// The rule under test: children before the first one with the given name are skipped, and from
// there on each child is read as a record, whatever it is called.
TEST_P(GetArray, ReadsFromTheFirstNamedItemToTheLastChild) {
    const ArrayCase& c = GetParam();
    auto env = envelopeWithBody(std::string("<R>") + c.list + "</R>");
    XMLElm list = env->getBodyBlock("R").getChild("L");
    // Two leftovers, so a getArray() that appended, or returned early on an empty list, would give
    // a longer result than expected.
    std::vector<SearchOption> out(2);  // what an earlier call left
    out[0].Name = "stale";
    list.getArray("SearchOption", out);
    std::vector<std::string> names;
    // Comparing the collected names checks the number, the order and the content of the records in
    // one step.
    for (const SearchOption& o : out) names.push_back(o.Name);
    EXPECT_EQ(names, c.expectedNames);
}

// In SecondChildOfAnotherName the Other element follows a SearchOption and so yields "b", while in
// NoItemOfThatName the same element starts no reading. In StartsAtTheFirstItem the Junk is passed
// over, and the empty SearchOption still counts as a record with an empty Name.
INSTANTIATE_TEST_SUITE_P(
    Lists, GetArray,
    ::testing::Values(ArrayCase{"Empty", "<L/>", {}},
                      ArrayCase{"NoItemOfThatName", "<L><Other><Name>o</Name></Other></L>", {}},
                      ArrayCase{
                          "SecondChildOfAnotherName",
                          "<L><SearchOption><Name>a</Name></SearchOption><Other><Name>b</Name></Other></L>",
                          {"a", "b"}},
                      ArrayCase{"StartsAtTheFirstItem",
                                "<L><Junk/><SearchOption><Name>a</Name></SearchOption><SearchOption/></L>",
                                {"a", ""}}),
    [](const ::testing::TestParamInfo<ArrayCase>& i) { return std::string(i.param.name); });

// ---- records ----------------------------------------------------------------------------

TEST(Records, AbsentTextChildrenAreEmptyAndAnEmptyTitleIsEmpty) {
    // Both answers share one body, so each deserialize() below gets its own block from the same
    // envelope.
    auto env = envelopeWithBody(
        "<GetDicListResponse><DicInfoList><DicInfo><DicID>d</DicID><FullName>F</FullName>"
        "<SearchOptionList><SearchOption><Name>n</Name></SearchOption></SearchOptionList>"
        "<DefSearchOptionIndex>2</DefSearchOptionIndex></DicInfo></DicInfoList></GetDicListResponse>"
        "<SearchDicItemResponse><ItemCountTotal>1</ItemCountTotal><ItemCountInList>1</ItemCountInList>"
        "<ItemList><DicItem><Title/></DicItem></ItemList></SearchDicItemResponse>");
    GetDicListResponse list;
    Block block = env->getBodyBlock("GetDicListResponse");
    list.deserialize(block);
    // Fatal, because the next line takes a reference to element 0.
    ASSERT_EQ(list.DicInfoList.size(), 1u);
    const DicInfo& d = list.DicInfoList[0];
    EXPECT_EQ(d.DicID, "d");
    EXPECT_EQ(d.FullName, "F");
    for (const std::string* s : {&d.ShortName, &d.Publisher, &d.Abbrev, &d.LogoURL, &d.StartItemID})
        EXPECT_EQ(*s, "");
    ASSERT_EQ(d.SearchOptionList.size(), 1u);
    EXPECT_EQ(d.SearchOptionList[0].Name, "n");
    EXPECT_EQ(d.SearchOptionList[0].ScopeOption, "");
    EXPECT_EQ(d.DefSearchOptionIndex, 2);

    SearchDicItemResponse found;
    Block answer = env->getBodyBlock("SearchDicItemResponse");
    found.deserialize(answer);
    ASSERT_EQ(found.ItemList.size(), 1u);
    EXPECT_EQ(found.ItemList[0].Title, "");
    EXPECT_EQ(found.ItemList[0].Head, "");  // no Head element
    EXPECT_EQ(found.ItemList[0].Body, "");
}

TEST(Records, AnEmptyDicInfoListEmptiesWhatAnEarlierCallFilled) {
    GetDicListResponse list;
    // Stands for an earlier answer with three dictionaries; an empty list must replace it, not
    // leave it.
    list.DicInfoList.resize(3);
    auto env = envelopeWithBody("<GetDicListResponse><DicInfoList/></GetDicListResponse>");
    Block block = env->getBodyBlock("GetDicListResponse");
    list.deserialize(block);
    EXPECT_TRUE(list.DicInfoList.empty());
}

// The cases are a list without a default, a default without a list, and neither. The second
// DicInfo matters most: it must still be read as "b", which shows that a gap in one record does
// not end the reading of the list.
TEST(Records, ADicInfoWithoutItsConditionsOrItsDefaultIsReadWithTheRest) {
    struct Case {
        const char* info;
        size_t conditions;
    };
    for (Case c : {Case{"<DicID>a</DicID><SearchOptionList><SearchOption><Name>n</Name></SearchOption>"
                        "</SearchOptionList>",
                        1},
                   Case{"<DicID>a</DicID><DefSearchOptionIndex>0</DefSearchOptionIndex>", 0},
                   Case{"<DicID>a</DicID>", 0}}) {
        SCOPED_TRACE(c.info);
        auto env = envelopeWithBody(std::string("<GetDicListResponse><DicInfoList><DicInfo>") + c.info +
                                    "</DicInfo><DicInfo><DicID>b</DicID></DicInfo></DicInfoList>"
                                    "</GetDicListResponse>");
        GetDicListResponse list;
        Block block = env->getBodyBlock("GetDicListResponse");
        list.deserialize(block);
        ASSERT_EQ(list.DicInfoList.size(), 2u);
        EXPECT_EQ(list.DicInfoList[0].DicID, "a");
        EXPECT_EQ(list.DicInfoList[0].SearchOptionList.size(), c.conditions);
        // 0 fits all three cases: one states it and the other two lack the element.
        EXPECT_EQ(list.DicInfoList[0].DefSearchOptionIndex, 0);
        EXPECT_EQ(list.DicInfoList[1].DicID, "b");
    }
}

TEST(Records, AnUnreadableCountThrowsNamingTheBlockAndKeepsWhatWasRead) {
    auto env = envelopeWithBody(
        "<SearchDicItemResponse><ItemCountTotal>7</ItemCountTotal><ItemCountInList>many</ItemCountInList>"
        "<ItemList/></SearchDicItemResponse>");
    SearchDicItemResponse found;
    // A marker: the answer holds an empty ItemList, so reading that far would bring the size to 0.
    // A size of 1 afterwards shows that reading stopped at the count "many", after ItemCountTotal
    // had already been set to 7.
    found.ItemList.resize(1);
    Block block = env->getBodyBlock("SearchDicItemResponse");
    try {
        found.deserialize(block);
        ADD_FAILURE();
    } catch (const kalvor_failed& e) {
        EXPECT_EQ(e.class_name, "Block");
    }
    EXPECT_EQ(found.ItemCountTotal, 7);
    EXPECT_EQ(found.ItemList.size(), 1u);
}

TEST(Records, SearchOptionSerializesItsThreeTextsInOrder) {
    Envelope env("1.1", "SOAP-ENV");
    Block block = env.addBodyBlock("S");
    SearchOption o;
    o.Name = "前方一致";
    o.ScopeOption = "HEADWORD";
    o.MatchOption = "STARTWITH";
    o.serialize(block);
    SearchOption back;
    back.deserialize(block);
    EXPECT_EQ(back.Name, o.Name);
    EXPECT_EQ(back.ScopeOption, o.ScopeOption);
    EXPECT_EQ(back.MatchOption, o.MatchOption);
    // The round trip above would succeed in a different order too, so the order is checked in the
    // markup. The searched tags lack their ">" because attributes may follow the name.
    std::string m = block.toString("UTF-8");
    EXPECT_LT(m.find("<Name"), m.find("<ScopeOption"));
    EXPECT_LT(m.find("<ScopeOption"), m.find("<MatchOption"));
}

// ---- the method objects without a server ------------------------------------------------

TEST(Method, NamesAndDefaults) {
    GetDicList list;
    SearchDicItem search;
    EXPECT_EQ(list.className(), "Method");
    EXPECT_EQ(list.methodName(), "GetDicList");
    EXPECT_EQ(search.responseName(), "SearchDicItemResponse");
    EXPECT_EQ(list.namespaceURI(), VOCABRIX_NAMESPACE);
    // Spells the namespace out from the configured host, so a change in the build settings has to
    // reach both constants alike.
    EXPECT_EQ(list.namespaceURI(), std::string("http://") + LEXIVANE_NS_HOST + "/Vocabrix/VocabrixV06");
    EXPECT_EQ(list.soapAction(), list.namespaceURI() + "/GetDicList");
    EXPECT_EQ(search.soapAction(), search.namespaceURI() + "/SearchDicItem");
    EXPECT_EQ(list.namespacePrefix(), "");
    EXPECT_EQ(list.soapVersion(), "1.1");
    EXPECT_EQ(list.envelopePrefix(), "SOAP-ENV");
    EXPECT_EQ(list.dumpStream, nullptr);
    // The counts must start at 0 and not with whatever the memory held.
    EXPECT_EQ(search.response.ItemCountTotal, 0);
    EXPECT_EQ(search.request.ReqItemTitleCount, 0);
}

// An endpoint where nothing listens: the request is built and dumped, the
// exchange fails, and the failure names the transport.
const char* const kNowhere = "http://127.0.0.1:9/Vocabrix/Vocabrixv06.asmx";

// The releases that run while the failure unwinds are toolkit calls, which
// clear the toolkit's own detail; the one kept for the thread stays.
TEST(Method, TheToolkitsDetailOfAFailedCallOutlivesTheUnwinding) {
    GetDicList method;
    method.endpointURL = "http://127.0.0.1:1/Vocabrix/Vocabrixv06.asmx";
    try {
        method.invoke();
        ADD_FAILURE() << "no exception";
    } catch (const kalvor_failed& e) {
        EXPECT_EQ(e.class_name, "Transport");
    }
    // Asked after the handler has ended, when the locals of invoke() and the exception itself are
    // gone, so the releases have already run.
    EXPECT_FALSE(lastFailureDetail().empty());
}

TEST(Method, AnUnreachableEndpointThrowsTransportAfterBuildingTheRequest) {
    GetDicList list;
    std::ostringstream dump;
    list.dumpStream = &dump;
    list.endpointURL = kNowhere;
    // A marker for the size check below: a call that fails in the exchange must leave the previous
    // response as it was.
    list.response.DicInfoList.resize(2);
    try {
        list.invoke();
        ADD_FAILURE() << "no exception";
    } catch (const kalvor_failed& e) {
        EXPECT_EQ(e.class_name, "Transport");
        EXPECT_EQ(e.error_code, KALVOR_E_CONNECT);
    }
    EXPECT_EQ(list.response.DicInfoList.size(), 2u);
    const std::string text = dump.str();
    EXPECT_NE(text.find("GetDicList Created Request Message begin"), std::string::npos);
    // The first dump is present and the second is not, which places the failure between building
    // the request and receiving an answer.
    EXPECT_EQ(text.find("Received Response Message"), std::string::npos);
    // An empty body element in the service namespace.
    EXPECT_NE(text.find(":GetDicList xmlns:ns1=\"" VOCABRIX_NAMESPACE "\"/>"), std::string::npos) << text;
}

// The request as Lexivane fills it for a search.
TEST(Method, SearchRequestCarriesTheTenParametersInOrderWithTheirTypes) {
    SearchDicItem search;
    std::ostringstream dump;
    search.dumpStream = &dump;
    search.endpointURL = kNowhere;
    DicInfo dictionary;
    dictionary.DicID = "waei";
    SearchOption condition;
    condition.ScopeOption = "HEADWORD";
    condition.MatchOption = "EXACT";
    // Only the dictionary's ID and two fields of the condition are set here. The other values
    // expected below, such as HTML, URI and the counts 0, 20 and 20, therefore have to come from
    // fillSearchRequest().
    fillSearchRequest(search.request, dictionary, condition, "");  // an empty keyword still travels
    // The exchange has to fail, but the request is dumped before it starts, so the text is
    // complete without a server.
    EXPECT_THROW(search.invoke(), kalvor_failed);
    // The QueryString pattern stops after the type, because how an empty element is closed is not
    // part of the check.
    kalvor_test::expect_in_order(
        dump.str(), {"<DicID xsi:type=\"xsd:string\">waei</DicID>", "<QueryString xsi:type=\"xsd:string\"",
                     "<ScopeOption xsi:type=\"xsd:string\">HEADWORD</ScopeOption>",
                     "<MatchOption xsi:type=\"xsd:string\">EXACT</MatchOption>",
                     "<FormatOption xsi:type=\"xsd:string\">HTML</FormatOption>",
                     "<ResourceOption xsi:type=\"xsd:string\">URI</ResourceOption>",
                     "<CharsetOption xsi:type=\"xsd:string\">UNICODE</CharsetOption>",
                     "<ReqItemIndex xsi:type=\"xsd:int\">0</ReqItemIndex>",
                     "<ReqItemTitleCount xsi:type=\"xsd:int\">20</ReqItemTitleCount>",
                     "<ReqItemContentCount xsi:type=\"xsd:int\">20</ReqItemContentCount>"});
}

}  // namespace
