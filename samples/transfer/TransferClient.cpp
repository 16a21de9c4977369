// TransferClient: moves an amount from an account at bank A to an account at
// bank B as one transaction run by the messaging server, synchronously
// ("Sync"), or asynchronously ("Async") with a later "GetResult" that sends
// the saved answer back.
//
// Exit status: 0 when the transfer was committed and its answer read cleanly
// (for Async, when the call was accepted with a message id), 3 when the
// answer is a fault or the transfer was not committed, 4 when it is not
// settled yet (the messaging server settles it later: the same -i id asks
// again), 2 when the exchange failed or a committed answer could not be
// read whole; 0 after the usage
// is shown for a bad option or an unknown method, 1 when the command line
// is taken in with an error, the toolkit's code when it cannot start.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kalvor/KalvorClient.h>

#include "SampleHelpers.h"
#include "TransferClientSettings.h"
#include "TransferMessages.h"

static const char* const kDefaultEndpoint = "http://localhost/cgi-bin/soapInterface.cgi";
static const char* const kDefaultCharset = "UTF-8";
static const char* const kDefaultBankEndpoint = "http://localhost/cgi-bin/BankService.cgi";

// The messaging server's word for a transaction that every bank committed.
static const char* const kCommitted = "COMMITTED";

enum {
    kStatusDone = 0,
    kStatusBadCommandLine = 1,
    kStatusExchangeFailed = 2,
    kStatusNotCommitted = 3,
    kStatusPending = 4,
};

// The settings of one run, filled from the command line; every text owned.
struct TransferOptions {
    char* program;
    char* endpoint;
    char* soapaction;
    char* charset;
    char* bank_a_endpoint;
    char* bank_b_endpoint;
    char* transfer_id;
    char* method;
    char* account_from;
    char* account_to;
    char* amount;
    bool banks_given;  // -A or -B
};

static const char* TextOrEmpty(const char* text) { return text ? text : ""; }
static const char* TextOrNull(const char* text) { return text ? text : "(null)"; }

static unsigned long CodeText(int code) {
    return static_cast<unsigned long>(static_cast<unsigned int>(code));
}

static void FreeOptions(TransferOptions* o) {
    char* texts[] = {o->program,         o->endpoint,        o->soapaction,  o->charset,
                     o->bank_a_endpoint, o->bank_b_endpoint, o->transfer_id, o->method,
                     o->account_from,    o->account_to,      o->amount};
    for (char* text : texts) free(text);
}

static void PrintUsage(const TransferOptions* o) {
    fprintf(stderr,
            "Usage: %s [-s endpoint] [-a soapaction] [-c char_enc] method(amount) "
            "[account(from)] [account(to)] [amount]\n"
            "  -s endpoint    SOAP service endpoint URI\n"
            "  -a soapaction  value of SOAPAction HTTP-Header\n"
            "  -c char_enc    character encoding of request message (default: UTF-8)\n"
            "  method         Sync, Async or GetResult.\n"
            "  account(from)  payment from (except for GetResult)\n"
            "  account(to)    deposit to (except for GetResult)\n"
            "  amount         amount of money to transfer (except for GetResult)\n"
            "  (bank endpoints, default: %s)\n"
            "  -A endpoint    bank A, the payment side\n"
            "  -B endpoint    bank B, the deposit side\n"
            "  -i id          the transfer's own id: a repeat with the same id is answered\n"
            "                 with how the first one stands, and is never run twice\n",
            o->program && *o->program ? o->program : "TransferClient", kDefaultBankEndpoint);
}

// The option field an argument after a dash chooses: -s, -a, -c, -A, -B,
// -i, each once; a lone "-" takes the first of -s, -a and -c not yet set.
static char** ChosenOption(const char* letters, TransferOptions* o) {
    struct {
        const char* letters;
        char** field;
    } const table[] = {
        {"s", &o->endpoint},        {"a", &o->soapaction},      {"c", &o->charset},
        {"A", &o->bank_a_endpoint}, {"B", &o->bank_b_endpoint}, {"i", &o->transfer_id},
    };
    for (const auto& row : table) {
        if (*row.field) continue;
        if (strcmp(letters, row.letters) == 0) return row.field;
        if (*letters == '\0' &&
            (row.field == &o->endpoint || row.field == &o->soapaction || row.field == &o->charset))
            return row.field;
    }
    return NULL;
}

static bool CopyDefault(char** field, const char* value) {
    if (*field) return true;
    *field = strdup(value);
    if (*field) return true;
    fprintf(stderr, "memory allocate error\n");
    return false;
}

// Fills options from the command line. *quit is set when the program is to
// end after the usage text with status 0; a non-zero result is an intake
// error (the usage text is printed).
static int TakeCommandLine(int argc, char** argv, TransferOptions* o, bool* quit) {
    *quit = false;
    o->program = strdup(SampleProgramName(argc > 0 ? argv[0] : NULL));

    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        char** field = ChosenOption(argv[i] + 1, o);
        if (!field || i + 1 >= argc) {
            PrintUsage(o);
            *quit = true;
            return 0;
        }
        *field = strdup(argv[i + 1]);
        if (!*field) {
            fprintf(stderr, "memory allocate error\n");
            PrintUsage(o);
            *quit = true;
            return 0;
        }
    }
    if (i >= argc) {
        PrintUsage(o);
        *quit = true;
        return 0;
    }

    // Method, account(from), account(to), amount: fewer are accepted.
    char** positional[] = {&o->method, &o->account_from, &o->account_to, &o->amount};
    int ret = 0;
    for (char** field : positional) {
        if (i >= argc) break;
        *field = strdup(argv[i++]);
        if (!*field && !ret) {
            fprintf(stderr, "memory allocate error\n");
            ret = SAMPLE_E_GENERIC;
        }
    }
    if (!ret && i < argc) {
        fprintf(stderr, "arguments error: too many parameters\n");
        ret = SAMPLE_E_GENERIC;
    }
    o->banks_given = o->bank_a_endpoint || o->bank_b_endpoint;
    if (!ret && !(CopyDefault(&o->endpoint, kDefaultEndpoint) && CopyDefault(&o->charset, kDefaultCharset) &&
                  CopyDefault(&o->bank_a_endpoint, kDefaultBankEndpoint) &&
                  CopyDefault(&o->bank_b_endpoint, kDefaultBankEndpoint)))
        ret = SAMPLE_E_GENERIC;
    if (ret) PrintUsage(o);
    return ret;
}

// The exit status of a run that read (or failed to read) a transaction
// response, ret being what the exchange returned: a fault answer leaves
// "Fault" as the result. A committed answer that was not read cleanly is no
// success: what the run printed of it may be incomplete.
static int OutcomeStatus(const TransferResult* result, int ret) {
    if (!result->result) return kStatusExchangeFailed;
    if (IsPendingResult(result->result)) {
        fprintf(stderr,
                "The transaction is not settled yet: the messaging server settles it. "
                "Run the same transfer with the same -i id to learn its outcome.\n");
        return kStatusPending;
    }
    if (strcmp(result->result, kCommitted) != 0) return kStatusNotCommitted;
    return ret ? kStatusExchangeFailed : kStatusDone;
}

static int ParseTransferResponse(KalvorEnvelope* response, void* data) {
    return ParseTransactionResponse(response, static_cast<TransferResult*>(data));
}

static int Transfer(const TransferOptions* o, TransferResult* result) {
    static const char* const kName = "Transfer";
    ClearTransferResult(result);
    KalvorEnvelope* request = NULL;
    int ret = CreateTransferRequest(o->bank_a_endpoint, o->bank_b_endpoint, o->account_from, o->account_to,
                                    o->amount, "false", &request);
    if (!ret && o->transfer_id) ret = SetClientTransactionID(request, o->transfer_id);
    if (ret) {
        if (request) KalvorEnvelopeRelease(request);
        ReportClientError(kName, "create request message", ret);
        return ret;
    }
    return SendAndParse(kName, o->endpoint, o->soapaction, o->charset, request, "parse response message",
                        ParseTransferResponse, result, NULL);
}

static int TransferAsync(const TransferOptions* o, char** message_id, int* is_fault) {
    static const char* const kName = "TransferAsync";
    KalvorEnvelope* request = NULL;
    int ret = CreateTransferRequest(o->bank_a_endpoint, o->bank_b_endpoint, o->account_from, o->account_to,
                                    o->amount, "true", &request);
    if (!ret && o->transfer_id) ret = SetClientTransactionID(request, o->transfer_id);
    if (ret) {
        if (request) KalvorEnvelopeRelease(request);
        ReportClientError(kName, "create request message", ret);
        return ret;
    }
    return SendAsyncRequest(kName, o->endpoint, o->soapaction, o->charset, request, stdout, message_id,
                            is_fault);
}

static int GetResult(FILE* in, const TransferOptions* o, TransferResult* result) {
    ClearTransferResult(result);
    return ResendSavedAnswer("GetResult", in, o->endpoint, o->soapaction, o->charset, ParseTransferResponse,
                             result);
}

static int Dispatch(const TransferOptions* o) {
    TransferResult result = {};
    int status;
    if (strcmp(o->method, "Sync") == 0) {
        status = OutcomeStatus(&result, Transfer(o, &result));
    } else if (strcmp(o->method, "Async") == 0) {
        char* message_id = NULL;
        int is_fault = 0;
        int ret = TransferAsync(o, &message_id, &is_fault);
        fprintf(stderr, "MessageID: %s\n", TextOrNull(message_id));
        status = is_fault ? kStatusNotCommitted : ret || !message_id ? kStatusExchangeFailed : kStatusDone;
        free(message_id);
    } else if (strcmp(o->method, "GetResult") == 0) {
        status = OutcomeStatus(&result, GetResult(stdin, o, &result));
    } else {
        fprintf(stderr, "Transaction Sample: Invalid Method Name\n");
        PrintUsage(o);
        status = kStatusDone;
    }
    ClearTransferResult(&result);
    return status;
}

int main(int argc, char** argv) {
    int ret = KalvorInitialize(NULL);
    if (ret) {
        fprintf(stderr, "Kalvor API Initialize Failed.\nKalvor Error Code: 0x%08lx\n", CodeText(ret));
        return SampleExitStatus(ret);
    }
    SetClientHelperSettings(&kTransferClientSettings);

    TransferOptions options = {};
    bool quit = false;
    ret = TakeCommandLine(argc, argv, &options, &quit);
    if (quit || ret) {
        if (ret)
            fprintf(stderr, "Application Initialize Failed.\nKalvor Error Code: 0x%08lx\n", CodeText(ret));
        FreeOptions(&options);
        KalvorUltimate();
        return ret ? kStatusBadCommandLine : kStatusDone;
    }

    fprintf(stderr,
            "SOAPEndpoint: %s\nSOAPAction: %s\ncharacter encoding: %s\nmethod   : %s\n"
            "account 1: %s\naccount 2: %s\namount   : %s\n",
            TextOrEmpty(options.endpoint), TextOrEmpty(options.soapaction), TextOrEmpty(options.charset),
            TextOrNull(options.method), TextOrNull(options.account_from), TextOrNull(options.account_to),
            TextOrNull(options.amount));
    // The banks are shown only when the command line moved them.
    if (options.banks_given)
        fprintf(stderr, "bank A   : %s\nbank B   : %s\n", TextOrEmpty(options.bank_a_endpoint),
                TextOrEmpty(options.bank_b_endpoint));

    int status = Dispatch(&options);
    FreeOptions(&options);
    KalvorUltimate();
    return status;
}
