// Every call of the public API, given NULL handles and NULL out-parameters,
// returns an error code and crashes nothing.
#include <gtest/gtest.h>
#include <kalvor/KalvorService.h>

#include <functional>

namespace {

// Pairs one API call with the name that identifies it. The name serves twice: as the test's
// suffix, built where the suite is instantiated, and as the message of a failed check.
struct NullCall {
    const char* name;
    // Bound to a lambda that already holds its arguments, so calls with quite different signatures
    // all run the same way and hand back their int result code.
    std::function<int()> call;
};

// Needs no state of its own. GoogleTest makes one instance for each entry of calls(), and the test
// reads that entry through GetParam().
class NullHandles : public ::testing::TestWithParam<NullCall> {};

// Checks the result in two steps, since a nonzero result alone could be any garbage number. A call
// that returned -12345 would pass the first check and fail the second, because
// KalvorGetErrorString has only its fallback text for that number.
TEST_P(NullHandles, ReturnAnErrorCode) {
    int rc = GetParam().call();
    EXPECT_NE(rc, KALVOR_OK) << GetParam().name;
    EXPECT_STRNE(KalvorGetErrorString(rc), "unknown error code") << GetParam().name;
}

// A string handle that is NULL although its own address is not. Passing &no_string therefore tests
// the level below a NULL argument: the pointer to the value is good, the handle it leads to is
// missing.
KalvorString* no_string = nullptr;
// Stands in wherever a call wants the address of an int, to read from or to write to. As the
// address is good, it gives a row no reason of its own to be refused. At namespace scope the
// lambdas reach it without a capture.
int int_value = 1;

// Only builds the table: ValuesIn(calls()) runs it when the tests are registered, and none of the
// API calls happens until its test runs. Whatever a lambda uses must therefore outlive this
// function.
std::vector<NullCall> calls() {
    // These locals are captured by copy, so each lambda carries its own NULL handles after the
    // function has returned. Where a row passes such a handle's address, as with &b, the lambda is
    // mutable: the address is that of the copy inside the lambda, which would otherwise be const
    // and not convert to the parameter's type.
    KalvorEnvelope* e = nullptr;
    KalvorBlock* b = nullptr;
    KalvorXMLElm* x = nullptr;
    KalvorXMLAttr* a = nullptr;
    KalvorString* s = nullptr;
    KalvorByteArray* ba = nullptr;
    KalvorTransport* t = nullptr;
    KalvorService* sv = nullptr;
    // The variables from here on are static, so the lambdas name them directly instead of copying
    // them, and their addresses stay valid when the tests run later. Rows share them, so no row
    // may depend on what they hold.
    static char buf[8];
    // Matches the size of buf, so StringGetStringMB is given a consistent buffer and length and
    // the NULL string is what remains to refuse.
    static size_t len = 8;
    static const void* begin;
    static int flag;
    static char* text;
    static long status;
    static const char* detail;
    // Each name becomes part of a test name, so a new row needs a unique one made of letters,
    // digits or underscores. Rows may pass several NULLs at once, which is why the test asks for
    // some known error code and not for a particular one.
    return {
        {"StringCreate", [] { return KalvorStringCreate(nullptr); }},
        {"StringCreateWithMB", [] { return KalvorStringCreateWithMB("x", nullptr); }},
        {"StringSetStringMB", [=] { return KalvorStringSetStringMB(s, "x"); }},
        {"StringGetLengthMB", [=] { return KalvorStringGetLengthMB(s, &len); }},
        {"StringGetStringMB", [=] { return KalvorStringGetStringMB(s, &len, buf); }},
        {"StringGetStringMBWithAllocator",
         [=] { return KalvorStringGetStringMBWithAllocator(s, nullptr, nullptr, &text); }},
        {"StringCompareMB", [=] { return KalvorStringCompareMB(s, "x", &flag); }},
        {"StringDuplicate", [=] { return KalvorStringDuplicate(s, nullptr); }},
        {"StringRelease", [=] { return KalvorStringRelease(s); }},
        {"ByteArrayCreate", [] { return KalvorByteArrayCreate(nullptr); }},
        {"ByteArrayAppend", [=] { return KalvorByteArrayAppend(ba, "x", 1); }},
        {"ByteArrayGetBeginSizeConst", [=] { return KalvorByteArrayGetBeginSizeConst(ba, &begin, &len); }},
        {"ByteArrayRelease", [=] { return KalvorByteArrayRelease(ba); }},
        {"EnvelopeCreateMB", [] { return KalvorEnvelopeCreateMB("1.1", nullptr, nullptr); }},
        {"EnvelopeCreateCharEncoding",
         [=] {
             // Needs no initial value because it is not read here. Its address makes the
             // out-parameter good, so the refusal has to come from the NULL arguments before it.
             KalvorEnvelope* out;
             return KalvorEnvelopeCreateCharEncoding(nullptr, ba, &out);
         }},
        {"EnvelopeGetCharEncodingString",
         [=] { return KalvorEnvelopeGetCharEncodingString(e, nullptr, ba); }},
        {"EnvelopeAddBodyBlockMB", [=]() mutable { return KalvorEnvelopeAddBodyBlockMB(e, "x", &b); }},
        {"EnvelopeAddHeaderBlockMB", [=]() mutable { return KalvorEnvelopeAddHeaderBlockMB(e, "x", &b); }},
        {"EnvelopeAddBodyBlockCopy", [=]() mutable { return KalvorEnvelopeAddBodyBlockCopy(e, x, &b); }},
        {"EnvelopeAddHeaderBlockCopy", [=]() mutable { return KalvorEnvelopeAddHeaderBlockCopy(e, x, &b); }},
        {"EnvelopeCreateFaultMB",
         [] { return KalvorEnvelopeCreateFaultMB("Client", "x", nullptr, nullptr); }},
        {"EnvelopeCreateFaultMBWithoutFaultstring",
         [] {
             // The counterpart of the row above: there the fault text is given and the
             // out-parameter is NULL, here the out-parameter is good and the text is NULL.
             KalvorEnvelope* out;
             return KalvorEnvelopeCreateFaultMB("Client", nullptr, nullptr, &out);
         }},
        {"XMLElmAppendCopy", [=]() mutable { return KalvorXMLElmAppendCopy(x, x, &x); }},
        {"EnvelopeGetBodyBlockMB", [=]() mutable { return KalvorEnvelopeGetBodyBlockMB(e, "x", &b); }},
        {"EnvelopeGetHeaderBlockMB", [=]() mutable { return KalvorEnvelopeGetHeaderBlockMB(e, "x", &b); }},
        {"EnvelopeGetNextBodyBlock", [=]() mutable { return KalvorEnvelopeGetNextBodyBlock(e, &b); }},
        {"EnvelopeRetain", [=] { return KalvorEnvelopeRetain(e); }},
        {"EnvelopeRelease", [=] { return KalvorEnvelopeRelease(e); }},
        {"XMLElmSetNamespaceMB", [=] { return KalvorXMLElmSetNamespaceMB(x, "urn:x", "p"); }},
        {"BlockSetNamespaceMB", [=] { return KalvorBlockSetNamespaceMB(b, "urn:x", "p"); }},
        {"XMLElmIsSameNamespaceMB", [=] { return KalvorXMLElmIsSameNamespaceMB(x, "urn:x", &flag); }},
        {"BlockIsSameNamespaceMB", [=] { return KalvorBlockIsSameNamespaceMB(b, "urn:x", &flag); }},
        {"XMLElmGetName", [=]() mutable { return KalvorXMLElmGetName(x, &s); }},
        {"XMLElmGetNamespaceMB", [=]() mutable { return KalvorXMLElmGetNamespaceMB(x, &s); }},
        {"BlockGetNamespaceMB", [=]() mutable { return KalvorBlockGetNamespaceMB(b, &s); }},
        {"BlockGetName", [=]() mutable { return KalvorBlockGetName(b, &s); }},
        {"XMLElmAddChildMB", [=]() mutable { return KalvorXMLElmAddChildMB(x, "c", &x); }},
        {"BlockAddChildMB", [=]() mutable { return KalvorBlockAddChildMB(b, "c", &x); }},
        {"XMLElmGetChildMB", [=]() mutable { return KalvorXMLElmGetChildMB(x, "c", &x); }},
        {"BlockGetChildMB", [=]() mutable { return KalvorBlockGetChildMB(b, "c", &x); }},
        {"XMLElmGetNextChild", [=]() mutable { return KalvorXMLElmGetNextChild(x, &x); }},
        {"XMLElmSetValueMB", [=] { return KalvorXMLElmSetValueMB(x, "int", &int_value); }},
        {"XMLElmGetValueMB", [=] { return KalvorXMLElmGetValueMB(x, "int", &int_value); }},
        {"BlockSetValueMB", [=] { return KalvorBlockSetValueMB(b, "int", &int_value); }},
        {"BlockGetValueMB", [=] { return KalvorBlockGetValueMB(b, "int", &int_value); }},
        {"XMLElmSetChildValueMB", [=] { return KalvorXMLElmSetChildValueMB(x, "c", "int", &int_value); }},
        {"XMLElmGetChildValueMB", [=] { return KalvorXMLElmGetChildValueMB(x, "c", "int", &int_value); }},
        {"BlockSetChildValueMB", [=] { return KalvorBlockSetChildValueMB(b, "c", "int", &int_value); }},
        {"BlockGetChildValueMB", [=] { return KalvorBlockGetChildValueMB(b, "c", "string", &no_string); }},
        {"XMLElmAddAttributeMB",
         [=]() mutable { return KalvorXMLElmAddAttributeMB(x, "a", "int", &int_value, &a); }},
        {"BlockAddAttributeMB",
         [=]() mutable { return KalvorBlockAddAttributeMB(b, "a", "int", &int_value, &a); }},
        {"XMLElmGetAttributeMB", [=]() mutable { return KalvorXMLElmGetAttributeMB(x, "a", &a); }},
        {"BlockGetAttributeMB", [=]() mutable { return KalvorBlockGetAttributeMB(b, "a", &a); }},
        {"XMLElmSetAttributeValueMB",
         [=] { return KalvorXMLElmSetAttributeValueMB(x, "a", "int", &int_value); }},
        {"XMLAttrSetNamespaceMB", [=] { return KalvorXMLAttrSetNamespaceMB(a, "urn:x", "p"); }},
        {"XMLAttrGetValueMB", [=] { return KalvorXMLAttrGetValueMB(a, "int", &int_value); }},
        {"XMLElmGetCharEncodingString", [=] { return KalvorXMLElmGetCharEncodingString(x, nullptr, ba); }},
        {"TransportCreate", [] { return KalvorTransportCreate(nullptr); }},
        {"TransportSetURL", [=] { return KalvorTransportSetURL(t, "http://127.0.0.1/"); }},
        {"TransportSetSOAPAction", [=] { return KalvorTransportSetSOAPAction(t, "x"); }},
        {"TransportSetCharset", [=] { return KalvorTransportSetCharset(t, "UTF-8"); }},
        {"TransportSetTimeouts", [=] { return KalvorTransportSetTimeouts(t, 1, 1); }},
        {"TransportSetMaxResponseSize", [=] { return KalvorTransportSetMaxResponseSize(t, 1); }},
        {"TransportInvoke", [=]() mutable { return KalvorTransportInvoke(t, e, &e); }},
        {"TransportGetHTTPStatus", [=] { return KalvorTransportGetHTTPStatus(t, &status); }},
        {"TransportGetLastErrorDetail", [=] { return KalvorTransportGetLastErrorDetail(t, &detail); }},
        {"TransportRelease", [=] { return KalvorTransportRelease(t); }},
        {"GetLastErrorDetail", [] { return KalvorGetLastErrorDetail(nullptr); }},
        {"ServiceCreateMB", [] { return KalvorServiceCreateMB(nullptr, "s", "stdio", 0); }},
        {"ServiceRegisterMB", [=] { return KalvorServiceRegisterMB(sv, "m", nullptr, nullptr); }},
        {"ServiceRun", [=] { return KalvorServiceRun(sv); }},
        {"ServiceSetMaxRequestSize", [=] { return KalvorServiceSetMaxRequestSize(sv, 1); }},
        {"ServiceAddUnderstoodHeader", [=] { return KalvorServiceAddUnderstoodHeader(sv, "urn:h", "H"); }},
        {"ServiceCheckHeaders", [=] { return KalvorServiceCheckHeaders(sv, e, 0); }},
        {"ServiceRelease", [=] { return KalvorServiceRelease(sv); }},
    };
}

// Turns each row into a test of its own, for example
// EveryCall/NullHandles.ReturnAnErrorCode/StringCreate, so a crash or a failure points at one API
// call.
INSTANTIATE_TEST_SUITE_P(EveryCall, NullHandles, ::testing::ValuesIn(calls()),
                         [](const auto& info) { return std::string(info.param.name); });

// With live handles, each NULL out-parameter or argument is refused too.
TEST(NullArguments, WithLiveHandlesAreRefusedAndChangeNothing) {
    // The handles are made with ASSERT because the checks below mean something only with live
    // ones: with a NULL handle the calls would be refused for the reason the table above already
    // covers.
    KalvorEnvelope* env = nullptr;
    // The first two arguments may be NULL: with a good out-parameter the call succeeds. Not every
    // NULL is an error, so a check must be aimed at the argument that is required.
    ASSERT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, &env), KALVOR_OK);
    KalvorBlock* block = nullptr;
    // The one block the envelope is meant to hold. It is the baseline for the comparison at the
    // end.
    ASSERT_EQ(KalvorEnvelopeAddBodyBlockMB(env, "Op", &block), KALVOR_OK);
    KalvorByteArray* bytes = nullptr;
    ASSERT_EQ(KalvorByteArrayCreate(&bytes), KALVOR_OK);
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorStringCreate(&s), KALVOR_OK);
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);

    // block is also the out-parameter here, and the later calls go on using it. A refused call
    // that overwrote it would show up at the end, where it is compared with the envelope's first
    // block.
    EXPECT_NE(KalvorEnvelopeAddBodyBlockMB(env, nullptr, &block), KALVOR_OK);
    EXPECT_NE(KalvorEnvelopeAddBodyBlockMB(env, "X", nullptr), KALVOR_OK);
    EXPECT_NE(KalvorEnvelopeGetBodyBlockMB(env, "Op", nullptr), KALVOR_OK);
    EXPECT_NE(KalvorEnvelopeGetNextBodyBlock(env, nullptr), KALVOR_OK);
    // Three refusals for the same child A: no value pointer, no type name, and a good pointer to a
    // NULL string. None may leave an empty A behind, which the last check looks for.
    EXPECT_NE(KalvorBlockSetChildValueMB(block, "A", "int", nullptr), KALVOR_OK);
    EXPECT_NE(KalvorBlockSetChildValueMB(block, "A", nullptr, &int_value), KALVOR_OK);
    EXPECT_NE(KalvorBlockSetChildValueMB(block, "A", "string", &no_string), KALVOR_OK);
    EXPECT_NE(KalvorBlockGetChildValueMB(block, nullptr, "int", &int_value), KALVOR_OK);
    EXPECT_NE(KalvorBlockIsSameNamespaceMB(block, "urn:x", nullptr), KALVOR_OK);
    EXPECT_NE(KalvorBlockAddAttributeMB(block, "a", "int", &int_value, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorXMLElmGetNextChild(block, nullptr), KALVOR_OK);
    // A NULL source together with a nonzero size: four bytes are promised and there is nothing to
    // copy them from.
    EXPECT_NE(KalvorByteArrayAppend(bytes, nullptr, 4), KALVOR_OK);
    EXPECT_NE(KalvorByteArrayGetBeginSizeConst(bytes, nullptr, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorStringGetStringMB(s, nullptr, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorStringCompareMB(s, nullptr, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorEnvelopeCreateCharEncoding(nullptr, bytes, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorEnvelopeGetCharEncodingString(env, nullptr, nullptr), KALVOR_OK);
    // The request is NULL first, then live with only the response pointer missing, so the two
    // arguments are not just tested together.
    EXPECT_NE(KalvorTransportInvoke(t, nullptr, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorTransportInvoke(t, env, nullptr), KALVOR_OK);
    EXPECT_NE(KalvorServiceCreateMB(nullptr, nullptr, nullptr, 0), KALVOR_OK);

    // Nothing was added by the refused calls.
    KalvorBlock* first = nullptr;
    // Starting from NULL asks for the first body block. Its being equal to block shows that Op
    // still comes first and that block was not overwritten.
    ASSERT_EQ(KalvorEnvelopeGetNextBodyBlock(env, &first), KALVOR_OK);
    EXPECT_EQ(first, block);
    KalvorXMLElm* child = nullptr;
    // The end of the children is reported as success with a NULL result, not as an error. NULL on
    // the very first step therefore means that block has no child at all.
    ASSERT_EQ(KalvorXMLElmGetNextChild(block, &child), KALVOR_OK);
    EXPECT_EQ(child, nullptr);

    // Only the four handles made by a Create call are released. block, first and child came out of
    // the envelope and get no release of their own.
    KalvorTransportRelease(t);
    KalvorStringRelease(s);
    KalvorByteArrayRelease(bytes);
    KalvorEnvelopeRelease(env);
}

// Pins a few texts word for word, because other tests compare with them.
TEST(ErrorStrings, EveryCodeHasAText) {
    EXPECT_STREQ(KalvorGetErrorString(KALVOR_OK), "success");
    EXPECT_STREQ(KalvorGetErrorString(KALVOR_E_NO_VALUE), "element holds no value");
    // The fallback for a number that is no code. ReturnAnErrorCode compares with this same text,
    // so changing the wording here alone would leave that check without effect.
    EXPECT_STREQ(KalvorGetErrorString(-12345), "unknown error code");
    // Walks 70 numbers, both ends included, and asks only for a pointer that can be printed.
    for (int code = 0x80001; code <= 0x80046; ++code) EXPECT_NE(KalvorGetErrorString(code), nullptr);
}

// The function answers with exactly 1 or 0, and both answers are checked, so one that returned the
// same value for every code would fail.
TEST(ErrorStrings, TimeOutsAndRefusedCertificatesAreToldByTheirDetail) {
    for (int code : {KALVOR_E_TIMEOUT, KALVOR_E_TLS_CERTIFICATE, KALVOR_E_TLS, KALVOR_E_TLS_FILE})
        EXPECT_EQ(KalvorErrorDetailNamesCause(code), 1) << std::hex << code;
    // Success belongs to this group as well: there is no cause for a detail to name. The codes are
    // printed in hexadecimal on failure, the form in which the range above is written.
    for (int code : {KALVOR_OK, KALVOR_E_CONNECT, KALVOR_E_HTTP_STATUS, KALVOR_E_MALFORMED_XML})
        EXPECT_EQ(KalvorErrorDetailNamesCause(code), 0) << std::hex << code;
}

}  // namespace
