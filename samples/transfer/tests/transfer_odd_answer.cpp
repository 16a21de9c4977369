// A messaging server stand-in that answers every transaction request with a
// committed transfer whose answer holds one block no transfer answer has.
#include <cstdio>
#include <string>

#include "Transfer.h"

namespace {

// Wraps inner in a tp element tied to one request by its transactionRequestID. TRANSACTION_NS has
// to be a string literal, as it is joined to its neighbours at compile time.
std::string block(const char* name, const char* id, const std::string& inner) {
    return std::string("<tp:") + name + " xmlns:tp=\"" TRANSACTION_NS "\" transactionRequestID=\"" + id +
           "\">" + inner + "</tp:" + name + ">";
}

// The inner part of a transaction block: a result that is always SUCCESS, with its transaction ID,
// and a comment. The comment is inserted unescaped, so it must hold no markup characters.
std::string bank_answer(const char* name, const char* id, const char* comment) {
    return std::string("<p:") + name +
           " xmlns:p=\"" BANK_NS "\"><t:TransactionResult xmlns:t=\"" TRANSACTION_NS "\" transactionID=\"" +
           id + "\">SUCCESS</t:TransactionResult><Comment>" + comment + "</Comment></p:" + name + ">";
}

std::string action(const char* id) {
    return block("TransactionActionResponseBodyBlock", id,
                 "<t:TransactionActionResponse xmlns:t=\"" TRANSACTION_NS
                 "\">COMMITED</t:TransactionActionResponse>");
}

}  // namespace

int main() {
    char buf[4096];
    // Reads the request to its end and drops it, so the sender can finish writing before the
    // answer starts.
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {}
    // ID 1 ties the payment to its action and ID 2 the deposit to its own. Surprise reuses ID 2,
    // so its name is what sets it apart.
    const std::string body =
        "<tp:TransactionResponse xmlns:tp=\"" TRANSACTION_NS
        "\"><Result>COMMITTED</Result></tp:TransactionResponse>" +
        block("TransactionBodyBlock", "1", bank_answer("PaymentResponse", "pt1", "a sent $1 to b")) +
        action("1") +
        block("TransactionBodyBlock", "2", bank_answer("DepositResponse", "dt2", "b received $1 from a")) +
        action("2") + block("Surprise", "2", "");
    std::printf(
        "Content-Type: text/xml; charset=utf-8\r\n\r\n"
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>%s</SOAP-ENV:Body>"
        "</SOAP-ENV:Envelope>",
        body.c_str());
    return 0;
}
