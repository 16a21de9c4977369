// The C++ face: owning handles, the text helpers' answers for present,
// empty and absent values, and a round trip through text.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>

#include <string>

namespace {

// Holds one of each case the text helpers tell apart: Code has text, Note is empty, Lines has only
// a child element, and the attribute named empty is present without a value.
const char* const kOrder =
    "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
    "<o:Order xmlns:o=\"urn:shop\" id=\"A-1\" empty=\"\"><Code>KA-100</Code><Note/>"
    "<Lines><Line>1</Line></Lines></o:Order><Second/>"
    "</e:Body></e:Envelope>";

TEST(CppFace, ReadsTextOfElementsChildrenAndAttributes) {
    kalvor::Envelope env;
    ASSERT_EQ(kalvor::parse(kOrder, env), KALVOR_OK);
    KalvorBlock* order = kalvor::first_body_block(env.get());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(kalvor::local_name(order), "Order");
    EXPECT_EQ(kalvor::namespace_uri(order), "urn:shop");
    EXPECT_TRUE(kalvor::in_namespace(order, "urn:shop"));
    EXPECT_FALSE(kalvor::is_fault(env.get()));

    EXPECT_EQ(kalvor::child_text(order, "Code"), "KA-100");
    EXPECT_EQ(kalvor::child_text(order, "Note"), "") << "an empty element has the empty text";
    EXPECT_EQ(kalvor::child_text(order, "Lines"), std::nullopt) << "child elements are no text";
    // An absent child gives nullopt, not "", so callers can tell it from the empty Note above.
    EXPECT_EQ(kalvor::child_text(order, "Missing"), std::nullopt);
    EXPECT_EQ(kalvor::attribute_text(order, "id"), "A-1");
    EXPECT_EQ(kalvor::attribute_text(order, "empty"), "");
    EXPECT_EQ(kalvor::attribute_text(order, "missing"), std::nullopt);
    // The cast gives the null pointer a type for the call; a null element is answered like an
    // absent one.
    EXPECT_EQ(kalvor::text_of(static_cast<KalvorXMLElm*>(nullptr)), std::nullopt);
}

TEST(CppFace, WritesTextAndReadsItBackFromItsOwnMarkup) {
    kalvor::Envelope env;
    KalvorBlock* block = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(env)), KALVOR_OK);
    ASSERT_EQ(KalvorEnvelopeAddBodyBlockMB(env.get(), "Greeting", &block), KALVOR_OK);
    // The text stays in the block beside the children added next, so this also covers mixed
    // content.
    EXPECT_EQ(kalvor::set_text(block, "ignored"), KALVOR_OK);
    EXPECT_EQ(kalvor::set_child_text(block, "To", "Kalvor & co"), KALVOR_OK);
    EXPECT_EQ(kalvor::set_attribute_text(block, "lang", "en"), KALVOR_OK);
    // XML 1.0 has no way to write the character U+0001, not even as a reference, so it must be
    // refused when set. The parse below would fail if it had reached the markup.
    EXPECT_EQ(kalvor::set_child_text(block, "Bad", std::string("\x01", 1)), KALVOR_E_ENCODING);

    std::string text;
    ASSERT_EQ(kalvor::serialize(env.get(), text), KALVOR_OK);
    kalvor::Envelope again;
    ASSERT_EQ(kalvor::parse(text, again), KALVOR_OK) << text;
    KalvorBlock* read = kalvor::first_body_block(again.get());
    // The ampersand was written as an entity and has to come back as a single character.
    EXPECT_EQ(kalvor::child_text(read, "To"), "Kalvor & co");
    EXPECT_EQ(kalvor::attribute_text(read, "lang"), "en");

    std::string markup;
    ASSERT_EQ(kalvor::serialize(read, markup), KALVOR_OK);
    // rfind with position 0 tests for a prefix: a single element is written without an XML
    // declaration before it.
    EXPECT_EQ(markup.rfind("<Greeting", 0), 0u) << markup;
}

// Fills the same handle three times through out_ptr: the second call has to release the first
// envelope, and the refused version "1.2" the second.
TEST(CppFace, AHandleGivenToAnOutParameterReleasesWhatItHeldBefore) {
    // Under the sanitizer build a leaked envelope fails the run.
    kalvor::Envelope env;
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(env)), KALVOR_OK);
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(env)), KALVOR_OK);
    EXPECT_NE(env.get(), nullptr);
    // A failed call leaves the handle empty.
    EXPECT_NE(KalvorEnvelopeCreateMB("1.2", nullptr, kalvor::out_ptr(env)), KALVOR_OK);
    EXPECT_EQ(env.get(), nullptr);
}

// An empty actor leaves out the faultactor element, hence nullopt rather than "" for it below.
TEST(CppFace, BuildsAFaultAndReportsAnUnreadableDocument) {
    kalvor::Envelope fault;
    ASSERT_EQ(kalvor::make_fault("Server", "the bank did not answer", "", fault), KALVOR_OK);
    EXPECT_TRUE(kalvor::is_fault(fault.get()));
    KalvorBlock* block = kalvor::first_body_block(fault.get());
    EXPECT_TRUE(kalvor::in_namespace(block, kalvor::kSoapEnvelopeNs));
    // The code passed in is "Server"; the prefix is added to make it a qualified name.
    EXPECT_EQ(kalvor::child_text(block, "faultcode"), "SOAP-ENV:Server");
    EXPECT_EQ(kalvor::child_text(block, "faultstring"), "the bank did not answer");
    EXPECT_EQ(kalvor::child_text(block, "faultactor"), std::nullopt);

    kalvor::Envelope broken;
    EXPECT_EQ(kalvor::parse("<not-closed>", broken), KALVOR_E_MALFORMED_XML);
    // A failed parse leaves the handle empty, so there is nothing to release.
    EXPECT_EQ(broken, nullptr);
}

}  // namespace
