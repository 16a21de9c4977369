// The SOAP 1.1 header rule at every service of the stack and at the
// messaging server: a header entry for the receiver marked
// mustUnderstand="1" that it does not understand is refused with a
// SOAP-ENV:MustUnderstand fault; the entries a program understands, and
// those for another actor, are not.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>
#include <kalvor_build_settings.h>

#include <ostream>
#include <string>

#include "stack_env.h"

namespace {

// A whole attribute, ready to be spliced into a start tag. Its SOAP-ENV prefix is bound by the
// envelope that request_text writes around the entry.
const std::string kNext = "SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"";

// An entry nobody understands, for the ultimate receiver (actor "") or
// another one.
std::string unknown_entry(const std::string& actor = "") {
    // The actor argument goes in as a complete attribute, not as a bare URI; the default leaves
    // the entry without one.
    return "<x:Unknown xmlns:x=\"urn:kalvor-test:unknown\" SOAP-ENV:mustUnderstand=\"1\" " + actor + "/>";
}

// One row of the suite: cases() fills it, request_text turns header and body into the message, and
// the test compares the answer with the last three fields. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct HeaderCase {
    const char* name;
    std::string url;
    std::string header;       // the Header's entries
    std::string body;         // the Body's block
    const char* faultcode;    // "" = answered, no fault
    const char* faultstring;  // a piece of it
    bool from_the_server;     // the messaging server's own fault (its URL as faultactor)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in HeaderCase's namespace.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Header and body are pasted in unescaped, so each must be well-formed XML that declares its own
// prefixes, apart from SOAP-ENV.
std::string request_text(const HeaderCase& c) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS "\"><SOAP-ENV:Header>" + c.header +
           "</SOAP-ENV:Header><SOAP-ENV:Body>" + c.body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The same Add of 1 and 2 serves several services; only the namespace tells them apart.
std::string calc(const char* ns) {
    return std::string("<m:Add xmlns:m=\"") + ns + "\"><A>1</A><B>2</B></m:Add>";
}

// Names no receiver, whereas kUnknownAtServer begins with soapInterface and so also checks who
// refused the entry.
const char kUnknownAtService[] =
    "does not understand the header entry Unknown (namespace urn:kalvor-test:unknown)";
const char kUnknownAtServer[] = "soapInterface does not understand the header entry Unknown";

std::vector<HeaderCase> cases() {
    using kalvor_test::cgi_url;
    const std::string messaging = kalvor_test::messaging_url();
    const std::string deferix = calc(KALVOR_SERVICES_NS("/samples/Deferix/"));
    const std::string security =
        "<s:Security xmlns:s=\"" KALVOR_SECURITY_NS "\" SOAP-ENV:mustUnderstand=\"1\"/>";
    // Marked mustUnderstand for the next actor, yet its row expects "unknown message id": the
    // fault then comes from looking up the id of 32 zeros, which shows that the header itself was
    // accepted.
    const std::string messaging_header =
        "<h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS "\" SOAP-ENV:mustUnderstand=\"1\" " + kNext +
        "><h:message_id>00000000000000000000000000000000</h:message_id></h:kalvor-header-block>";
    // The same unknown id as in messaging_header. With an unknown header entry the row expects
    // MustUnderstand instead, so the header rule has to win over the id lookup.
    const std::string result_request = "<h:AsyncAccepted xmlns:h=\"" KALVOR_HEADER_NS
                                       "\"><h:message_id>00000000000000000000000000000000</h:message_id>"
                                       "<h:ttl>80</h:ttl></h:AsyncAccepted>";
    const std::string transfer = "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS "\"/>";
    return {
        {"Tallyx", cgi_url("TallyxService.cgi"), unknown_entry(),
         calc(KALVOR_SERVICES_NS("/samples/Tallyx/")), "SOAP-ENV:MustUnderstand",
         "TallyxService does not understand", false},
        {"Deferix", cgi_url("DeferixService.cgi"), unknown_entry(), deferix, "SOAP-ENV:MustUnderstand",
         kUnknownAtService, false},
        {"Bazaret", cgi_url("BazaretService.cgi"), unknown_entry(),
         "<m:GetProductCount xmlns:m=\"" KALVOR_SERVICES_NS("/samples/Bazaret/") "\"/>",
         "SOAP-ENV:MustUnderstand", "Marketorium does not understand", false},
        {"BazaretUnderstandsSecurity", cgi_url("BazaretService.cgi"), security,
         "<m:GetProductCount xmlns:m=\"" KALVOR_SERVICES_NS("/samples/Bazaret/") "\"/>", "", "", false},
        {"Bank", cgi_url("BankService.cgi"), unknown_entry(),
         "<p:PaymentRequest xmlns:p=\"" KALVOR_PAYMENT_REQUEST_NS
         "\"><account>ivalo1234</account><amount>1</amount><to>tereko2345</to></p:PaymentRequest>",
         "SOAP-ENV:MustUnderstand", "A_Bank_Service_for_Transaction does not understand", false},
        {"Volleon", cgi_url("VolleonService.cgi"), unknown_entry(kNext),
         "<m:Volleon xmlns:m=\"" KALVOR_SERVICES_NS(
             "/Volleon/") "\"><TimeSec>1</TimeSec><TimeUSec>2</TimeUSec>"
                          "<SendString>x</SendString></m:Volleon>",
         "SOAP-ENV:MustUnderstand", "VolleonService does not understand", false},
        {"Salutor", cgi_url("Salutor.cgi"), unknown_entry(),
         "<m:Hello xmlns:m=\"" KALVOR_SERVICES_NS("/samples/Hello/") "\"><MyName>x</MyName></m:Hello>",
         "SOAP-ENV:MustUnderstand", "Salutor does not understand", false},
        {"Vocabrix", kalvor_test::dictionary_url(), unknown_entry(),
         "<m:GetDicList xmlns:m=\"" VOCABRIX_NAMESPACE "\"/>", "SOAP-ENV:MustUnderstand",
         "Vocabrix does not understand", false},
        {"EntryForAnotherActor", cgi_url("TallyxService.cgi"),
         unknown_entry("SOAP-ENV:actor=\"urn:kalvor-test:someone-else\""),
         calc(KALVOR_SERVICES_NS("/samples/Tallyx/")), "", "", false},
        // The messaging server: the entries for the next actor are its own;
        // those without an actor belong to the service a call is delivered
        // to, and to the server when it ends the call itself.
        {"MessagingNextActor", messaging, unknown_entry(kNext), deferix, "SOAP-ENV:MustUnderstand",
         kUnknownAtServer, true},
        {"MessagingDeliveredCall", messaging, unknown_entry(), deferix, "SOAP-ENV:MustUnderstand",
         "DeferixService does not understand", false},
        {"MessagingResultRequest", messaging, unknown_entry(), result_request, "SOAP-ENV:MustUnderstand",
         kUnknownAtServer, true},
        {"MessagingTransfer", messaging, unknown_entry(), transfer, "SOAP-ENV:MustUnderstand",
         kUnknownAtServer, true},
        {"MessagingUnderstandsItsHeader", messaging, messaging_header, result_request, "SOAP-ENV:Client",
         "unknown message id", true},
    };
}

class HeaderRule : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRule, RefusesOnlyTheEntriesTheReceiverDoesNotUnderstand) {
    const HeaderCase& c = GetParam();
    kalvor::Envelope request, answer;
    // Parsing the text first makes a malformed row fail here, before anything is sent.
    ASSERT_EQ(kalvor::parse(request_text(c), request), KALVOR_OK);
    kalvor::Transport transport;
    ASSERT_EQ(KalvorTransportCreate(kalvor::out_ptr(transport)), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetURL(transport.get(), c.url.c_str()), KALVOR_OK);
    // A fault still counts as a successful invoke: the refused rows pass this check too and are
    // told apart below by HTTP status and Fault block.
    ASSERT_EQ(KalvorTransportInvoke(transport.get(), request.get(), kalvor::out_ptr(answer)), KALVOR_OK)
        << c.url;
    // Starts at 0, which matches neither 200 nor 500, so a status that is never set fails the
    // test.
    long status = 0;
    KalvorTransportGetHTTPStatus(transport.get(), &status);
    KalvorBlock* fault = nullptr;
    // The return code is ignored because a missing Fault is a valid outcome; the null pointer
    // records it.
    KalvorEnvelopeGetBodyBlockMB(answer.get(), "Fault", &fault);
    std::string text;
    kalvor::serialize(answer.get(), text);
    // An empty faultcode marks a row that must be answered normally, so the fault checks below are
    // skipped.
    if (!*c.faultcode) {
        EXPECT_EQ(fault, nullptr) << text;
        EXPECT_EQ(status, 200);
        return;
    }
    // Must be an ASSERT, since the lines below read the children of fault.
    ASSERT_NE(fault, nullptr) << text;
    EXPECT_EQ(status, 500);
    EXPECT_EQ(kalvor::child_text(fault, "faultcode").value_or(""), c.faultcode) << text;
    EXPECT_NE(kalvor::child_text(fault, "faultstring").value_or("").find(c.faultstring), std::string::npos)
        << text;
    // A missing and an empty faultactor both pass for a service's own fault. In
    // MessagingDeliveredCall this shows that the refusal came from the service behind the
    // messaging server.
    EXPECT_EQ(kalvor::child_text(fault, "faultactor").value_or(""), c.from_the_server ? c.url : "") << text;
}

INSTANTIATE_TEST_SUITE_P(Receivers, HeaderRule, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
