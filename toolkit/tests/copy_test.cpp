// Copies of elements between envelopes, and the fault envelope builder:
// what a relay or a coordinator needs to pass blocks on without writing
// markup out and parsing it again.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>

#include <string>

#include "envelope_text.h"

namespace {

using kalvor_test::element_text;
using kalvor_test::envelope_text;

// A peer's envelope whose block leans on prefixes declared on the Envelope:
// its namespace, an attribute's namespace and the xsi:type prefixes.
const char* const kForeign =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:m=\"urn:calc\" xmlns:n=\"urn:note\""
    " xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:s=\"http://www.w3.org/2001/XMLSchema\">"
    "<soap:Header><m:Trace>t1</m:Trace></soap:Header>"
    "<soap:Body><m:Add n:note=\"first\"><A i:type=\"s:double\">1.5</A><B>2</B></m:Add></soap:Body>"
    "</soap:Envelope>";

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns one. After a failed parse the test goes on with whatever env holds.
kalvor::Envelope parsed(const std::string& text) {
    kalvor::Envelope env;
    EXPECT_EQ(kalvor::parse(text, env), KALVOR_OK) << text;
    return env;
}

// The handle belongs to env and must not be used after env is released. It starts as null, so
// callers can test for a block that was not found.
KalvorBlock* body_block(const kalvor::Envelope& env, const char* name) {
    KalvorBlock* block = nullptr;
    EXPECT_EQ(KalvorEnvelopeGetBodyBlockMB(env.get(), name, &block), KALVOR_OK);
    return block;
}

TEST(ElementCopy, ABodyBlockStandsOnItsOwnInAnotherEnvelope) {
    kalvor::Envelope source = parsed(kForeign);
    // Taken before the copy, to compare with the source afterwards.
    const std::string before = envelope_text(source.get());
    KalvorBlock* add = body_block(source, "Add");

    kalvor::Envelope target;
    KalvorBlock* copy = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(target)), KALVOR_OK);
    ASSERT_EQ(KalvorEnvelopeAddBodyBlockCopy(target.get(), add, &copy), KALVOR_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(envelope_text(source.get()), before) << "the source is unchanged";
    // Released before the target is read, so a copy that still pointed into the source's tree
    // would show up here.
    source.reset();  // the copy does not lean on it

    // What a peer receives: the text, parsed again.
    kalvor::Envelope received = parsed(envelope_text(target.get()));
    KalvorBlock* block = body_block(received, "Add");
    ASSERT_NE(block, nullptr);
    // Starts at 0, so a call that fails without writing it also fails the check below.
    int same = 0;
    KalvorBlockIsSameNamespaceMB(block, "urn:calc", &same);
    EXPECT_TRUE(same);
    KalvorXMLAttr* note = nullptr;
    ASSERT_EQ(KalvorBlockGetAttributeMB(block, "note", &note), KALVOR_OK);
    ASSERT_NE(note, nullptr);
    double a = 0;
    int b = 0;
    EXPECT_EQ(KalvorBlockGetChildValueMB(block, "A", "double", &a), KALVOR_OK);
    EXPECT_EQ(KalvorBlockGetChildValueMB(block, "B", "int", &b), KALVOR_OK);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 2);
    // The value's type names the schema by the prefix "s", which the copy
    // has to declare: the target envelope binds only "xsd".
    const std::string markup = element_text(block);
    // No element or attribute name uses "s", only the text of i:type, so a copy that looked at
    // names alone would lose this declaration.
    EXPECT_NE(markup.find("xmlns:s=\"http://www.w3.org/2001/XMLSchema\""), std::string::npos) << markup;
    EXPECT_NE(markup.find("i:type=\"s:double\""), std::string::npos) << markup;
}

// The body block is added first, so the header block arrives in an envelope that already has
// content and still has to come out ahead of the Body.
TEST(ElementCopy, HeaderBlocksGoBeforeTheBodyAndElementsNestWhereTheyAreAppended) {
    kalvor::Envelope source = parsed(kForeign);
    KalvorBlock* trace = nullptr;
    KalvorEnvelopeGetHeaderBlockMB(source.get(), "Trace", &trace);
    ASSERT_NE(trace, nullptr);

    kalvor::Envelope target;
    KalvorBlock* wrapper = nullptr;
    KalvorBlock* header = nullptr;
    KalvorXMLElm* inner = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(target));
    KalvorEnvelopeAddBodyBlockMB(target.get(), "Wrapper", &wrapper);
    ASSERT_EQ(KalvorXMLElmAppendCopy(wrapper, body_block(source, "Add"), &inner), KALVOR_OK);
    ASSERT_EQ(KalvorEnvelopeAddHeaderBlockCopy(target.get(), trace, &header), KALVOR_OK);
    source.reset();

    const std::string text = envelope_text(target.get());
    // If the header markup is missing, find returns npos, the largest size_t, and the comparison
    // fails as well.
    EXPECT_LT(text.find("<SOAP-ENV:Header><m:Trace xmlns:m=\"urn:calc\">t1</m:Trace></SOAP-ENV:Header>"),
              text.find("<SOAP-ENV:Body>"))
        << text;
    // Looks the copy up again by name: a second handle for the same node would differ from inner.
    KalvorXMLElm* found = nullptr;
    KalvorBlockGetChildMB(wrapper, "Add", &found);
    EXPECT_EQ(found, inner) << "the copy's handle is the one the envelope hands out";
}

TEST(ElementCopy, AnElementCanBeCopiedIntoItself) {
    kalvor::Envelope env = parsed(kForeign);
    KalvorBlock* add = body_block(env, "Add");
    KalvorXMLElm* copy = nullptr;
    ASSERT_EQ(KalvorXMLElmAppendCopy(add, add, &copy), KALVOR_OK);
    // The copy is taken before it is added: one level deep, not endless.
    const std::string markup = element_text(add);
    // Finds the copy right after B, the last of the original children, which shows that it was
    // appended.
    const size_t inner = markup.find("<B>2</B><m:Add ");
    ASSERT_NE(inner, std::string::npos) << markup;
    // Searched from the copy onwards. The copy holds only A and B, and the two closing tags in a
    // row show that it has no further copy inside.
    EXPECT_NE(markup.find("n:note=\"first\"><A i:type=\"s:double\">1.5</A><B>2</B></m:Add></m:Add>", inner),
              std::string::npos)
        << markup;
}

// A null actor and an empty one are separate cases with the same outcome, no faultactor element.
struct FaultCase {
    const char* name;
    const char* actor;
    const char* expected;  // the Fault block's markup
};

class FaultEnvelope : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultEnvelope, HoldsOneFaultBlock) {
    kalvor::Envelope fault;
    ASSERT_EQ(
        KalvorEnvelopeCreateFaultMB("Client", "a <bad> request", GetParam().actor, kalvor::out_ptr(fault)),
        KALVOR_OK);
    KalvorBlock* block = kalvor::first_body_block(fault.get());
    ASSERT_NE(block, nullptr);
    int same = 0;
    KalvorBlockIsSameNamespaceMB(block, KALVOR_SOAP_ENVELOPE_NS, &same);
    EXPECT_TRUE(same);
    // Only a fragment is compared, which leaves room for namespace declarations in the Fault's
    // start tag.
    EXPECT_NE(element_text(block).find(GetParam().expected), std::string::npos) << element_text(block);
    // block is both input and output: it moves on from the fault and becomes null when no body
    // block follows.
    KalvorEnvelopeGetNextBodyBlock(fault.get(), &block);
    EXPECT_EQ(block, nullptr);
}

// The "NoActor" fragment begins with the ">" that ends the start tag and runs to the closing tag,
// so it fixes the full content of the Fault, including the escaped "<bad>". "EmptyActor" checks
// that faultstring is the last child.
INSTANTIATE_TEST_SUITE_P(
    Actors, FaultEnvelope,
    ::testing::Values(
        FaultCase{"NoActor", nullptr,
                  "><faultcode>SOAP-ENV:Client</faultcode><faultstring>a &lt;bad&gt; request</faultstring>"
                  "</SOAP-ENV:Fault>"},
        FaultCase{"EmptyActor", "", "</faultstring></SOAP-ENV:Fault>"},
        FaultCase{"Actor", "http://host/relay", "</faultstring><faultactor>http://host/relay</faultactor>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The code becomes part of a qualified name such as SOAP-ENV:Client, so one with spaces is
// refused, and the output handle stays null.
TEST(FaultEnvelope, RefusesACodeThatIsNoName) {
    KalvorEnvelope* fault = nullptr;
    EXPECT_EQ(KalvorEnvelopeCreateFaultMB("not a name", "x", nullptr, &fault), KALVOR_E_INVALID_NAME);
    EXPECT_EQ(fault, nullptr);
}

}  // namespace
