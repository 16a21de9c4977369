// DeferixClient: the calculator client that reaches DeferixService through
// the messaging server, synchronously, or asynchronously with a later
// GetResult that sends the saved answer back.
//
// Exit status: 0 when the call produced its result (for an asynchronous call,
// a message id), 2 when the exchange failed, 3 when the answer was a SOAP
// fault; 0 after a usage exit caused by an option, 1 for an unknown method
// or a failed settings step, the toolkit's code when it cannot start.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kalvor/KalvorClient.h>

#include "Deferix.h"
#include "SampleHelpers.h"

// Turns one command line into one calculator exchange and an exit status. main starts the toolkit,
// installs the helper settings, lets ParseOptions fill a DeferixOptions and hands it to Dispatch,
// which picks one of three paths by the method's name. The synchronous and asynchronous paths
// build the same request but for its async flag; GetResult builds none and works from an answer
// read on standard input. Failures travel up as non-zero codes, faults through a separate is_fault
// flag, and CallStatus joins the two into the exit status.
static const char* const kDefaultEndpoint = "http://localhost/cgi-bin/soapInterface.cgi";
static const char* const kDefaultCharset = "UTF-8";

// How the message helpers behave in this program: the defaults but for
// these.
static const ClientHelperSettings kDeferixClientSettings = [] {
    // The copy has to come first: a setting not named below keeps its default, and one assigned
    // before the copy would be overwritten.
    ClientHelperSettings s = kClientHelperDefaults;
    s.invoke_prints_charset = 1;
    s.invoke_request_label = "request";
    s.dump_end_on_new_line = 0;
    s.param_string_phrase = "create value of parameter buffer";
    s.service_namespace = DEFERIX_NS;
    return s;
}();

// Dispatch returns these as the exit status of the process. CallStatus chooses among 0, 2 and 3,
// while 1 stands for a command line that could not be used.
enum {
    kStatusDone = 0,
    kStatusSettings = 1,
    kStatusExchangeFailed = 2,
    kStatusFault = 3,
};

// The settings of one run, filled from the command line; every text owned.
struct DeferixOptions {
    // NULL if the copy failed; PrintUsage then falls back to a fixed name.
    char* program;
    char* endpoint;
    // Stays NULL without -a. The endpoint and the character set get a default in ParseOptions,
    // this one does not.
    char* soapaction;
    char* charset;
    char* method;
    // An operand left off the command line stays 0.0, because main zeroes the whole struct.
    double operand_a;
    double operand_b;
    int hop_count;  // -1: not set
    // NULL, or an array whose first path_count entries are owned strings. The array can have more
    // slots than that, so path_count is the only bound to go by.
    char** forward_paths;
    int path_count;
};

// Needed for printing, since %s must not be given a NULL pointer and soapaction is one when -a is
// missing.
static const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// count is the number of entries already filled, so this also cleans up a list whose building
// broke off halfway.
static void FreeForwardPaths(char** paths, int count) {
    if (!paths) return;
    for (int i = 0; i < count; ++i) free(paths[i]);
    free(paths);
}

// Works on options filled to whatever point, as free accepts NULL. The pointers are not reset, so
// the options must not be used or freed again afterwards.
static void FreeOptions(DeferixOptions* options) {
    free(options->program);
    free(options->endpoint);
    free(options->soapaction);
    free(options->charset);
    free(options->method);
    FreeForwardPaths(options->forward_paths, options->path_count);
}

// Reads only the program name, so it can be called before the other options are filled.
static void PrintUsage(const DeferixOptions* options) {
    fprintf(stderr,
            "Usage: %s [options] method [op_a] [op_b]\n"
            "  method         Add[Async], Subtract[Async], Multiply[Async], Divide[Async]\n"
            "                 or GetResult.\n"
            "  op_a           first operand (except for GetResult)\n"
            "  op_b           second operand (except for GetResult)\n"
            " [options]  -s endpoint    SOAP service endpoint URI\n"
            "  -a soapaction  value of SOAPAction HTTP-Header\n"
            "  -c char_enc    character encoding of request message (default: UTF-8)\n"
            "\n"
            "  (messaging options)\n"
            "  -H hopcount             set hopcount (>= 0)\n"
            "  -f path1[,path2[,...]]  set forward path by URI (Commas are not allowed)\n"
            "                          e.g.http://host/cgi-bin/soapInterface.cgi\n"
            "  -F forward_path_file    set forward path from input file\n",
            options->program ? options->program : "DeferixClient");
}

// -f: the comma-separated URIs, empty pieces dropped. On failure no list.
static void SplitForwardPaths(const char* value, DeferixOptions* options) {
    if (!*value) return;
    int commas = 0;
    for (const char* p = value; *p; ++p)
        if (*p == ',') ++commas;
    // There is at most one piece more than there are commas: "a,,b" has two commas and gets three
    // slots, of which two are filled.
    char** paths = static_cast<char**>(calloc(commas + 1, sizeof *paths));
    if (!paths) {
        fprintf(stderr, "forwardPathList malloc faild\n");
        return;
    }
    int count = 0;
    for (const char* piece = value; *piece;) {
        // The length runs up to the next comma or the end of the text. It is 0 at a leading or
        // doubled comma, and such a piece takes no slot.
        size_t length = strcspn(piece, ",");
        if (length > 0) {
            paths[count] = strndup(piece, length);
            if (!paths[count]) {
                fprintf(stderr, "forwardPathList malloc faild\n");
                // Only the entries before the failed one exist, which is just what count says
                // here.
                FreeForwardPaths(paths, count);
                return;
            }
            ++count;
        }
        piece += length;
        // At the end of the text there is no comma to step over; piece then rests on the
        // terminator and the loop ends.
        if (*piece == ',') ++piece;
    }
    // A value of commas alone, such as ",,", ends here. Dropping the array keeps the rule that a
    // list that is not NULL holds at least one path.
    if (count == 0) {
        free(paths);
        return;
    }
    options->forward_paths = paths;
    options->path_count = count;
}

// -F: one URI per line of the file, each line whole, without its line
// break; blank lines give empty URIs. On failure no list.
static void ReadForwardPathFile(const char* name, DeferixOptions* options) {
    FILE* file = fopen(name, "r");
    if (!file) {
        fprintf(stderr, "Can not open %s", name);
        return;
    }
    // getline allocates this buffer and enlarges it when a line needs more. Both passes share it,
    // and it is freed once at the end, which is required even if getline failed.
    char* line = NULL;
    size_t capacity = 0;
    // The first pass only counts, so that the array can be allocated in one go. A last line
    // without a line break counts as well.
    int lines = 0;
    while (getline(&line, &capacity, file) != -1) ++lines;
    char** paths = NULL;
    int count = 0;
    if (lines > 0) {
        paths = static_cast<char**>(calloc(lines, sizeof *paths));
        if (!paths) fprintf(stderr, "forwardPathList malloc faild\n");
    }
    if (paths) {
        // Besides going back to the start, rewind clears the end-of-file mark that the first pass
        // left on the stream.
        rewind(file);
        ssize_t length;
        // The file could change between the passes. The test on count keeps the writes inside the
        // array if it grew, and getline ends the loop if it shrank.
        while (count < lines && (length = getline(&line, &capacity, file)) != -1) {
            // The newline has to go before the carriage return is looked for: "uri\r\n" becomes
            // "uri\r" and then "uri". The length tests keep an empty line from being indexed at
            // -1.
            if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
            if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
            paths[count] = strdup(line);
            if (!paths[count]) {
                fprintf(stderr, "forwardPathList[%d] malloc faild", count);
                FreeForwardPaths(paths, count);
                // Leaving the loop with NULL and 0 lets the shared ending below free the line,
                // close the file and store an empty list.
                paths = NULL;
                count = 0;
                break;
            }
            ++count;
        }
    }
    free(line);
    fclose(file);
    if (paths && count == 0) {
        free(paths);
        paths = NULL;
    }
    options->forward_paths = paths;
    options->path_count = count;
}

// One option at argv[*index] with its value; false ends the program with
// the usage text.
static bool TakeOption(int argc, char** argv, int* index, DeferixOptions* options) {
    const char* letter = argv[*index] + 1;
    // An option is exactly one letter after the dash, so a lone "-" is refused, and so is a value
    // joined to its letter, as in "-H3".
    if (letter[0] == '\0' || letter[1] != '\0') return false;
    // Each option takes a value, and the next argument is used as that value even if it starts
    // with a dash.
    if (*index + 1 >= argc) return false;
    const char* value = argv[*index + 1];
    // Points at the field to fill for -s, -a and -c, and stays NULL when that field already has a
    // value.
    char** text = NULL;
    switch (letter[0]) {
    case 's': text = options->endpoint ? NULL : &options->endpoint; break;
    case 'a': text = options->soapaction ? NULL : &options->soapaction; break;
    case 'c': text = options->charset ? NULL : &options->charset; break;
    case 'H':
        // Unlike -s, -a and -c, this option may be repeated, and the last value counts.
        options->hop_count = atoi(value);
        if (options->hop_count < 0) {
            fprintf(stderr, "hopcount should be more than equal 0\n");
            return false;
        }
        *index += 1;
        return true;
    case 'F':
    case 'f':
        // -f and -F fill the same list, so once either has produced one, a second is refused. An
        // attempt that left no list does not block the next.
        if (options->forward_paths) return false;
        if (letter[0] == 'F')
            ReadForwardPathFile(value, options);
        else
            SplitForwardPaths(value, options);
        *index += 1;
        return true;
    default: return false;
    }
    if (!text) return false;  // -s, -a and -c are accepted once
    *text = strdup(value);
    if (!*text) {
        fprintf(stderr, "memory allocate error\n");
        return false;
    }
    *index += 1;
    return true;
}

// Fills options from the command line. *quit is set when the program is to
// end after the usage text with status 0; a non-zero result is a failed
// settings step (the usage text is printed).
static int ParseOptions(int argc, char** argv, DeferixOptions* options, bool* quit) {
    *quit = false;
    // Done before any option is read, so that a usage exit can already show the program's name.
    options->program = strdup(SampleProgramName(argc > 0 ? argv[0] : NULL));

    int i = 1;
    // TakeOption moves i onto the option's value and the loop's own step moves past it. With "-s
    // URL Add 1 2", i goes from 1 to 2 to 3, and argv[3] is the method. The first argument without
    // a dash ends the options.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!TakeOption(argc, argv, &i, options)) {
            PrintUsage(options);
            *quit = true;
            return 0;
        }
    }
    // The options used up the command line and no method is left.
    if (i >= argc) {
        PrintUsage(options);
        *quit = true;
        return 0;
    }
    int ret = 0;
    options->method = strdup(argv[i++]);
    if (!options->method) {
        fprintf(stderr, "memory allocate error\n");
        ret = SAMPLE_E_GENERIC;
    }
    // The two arguments after the method are its operands, even when they
    // look like options (a negative number).
    if (i < argc) options->operand_a = atof(argv[i++]);
    // Each operand is optional here: "Add 5" leaves operand_b at 0.0.
    if (i < argc) options->operand_b = atof(argv[i++]);
    // From here on each step runs only while ret is 0, so the first failure is the one that gets
    // reported and returned.
    if (!ret && i < argc) {
        fprintf(stderr, "arguments error: too many parameters\n");
        ret = SAMPLE_E_GENERIC;
    }
    // The default is copied and not just pointed to, because FreeOptions frees the endpoint
    // wherever it came from.
    if (!ret && !options->endpoint && !(options->endpoint = strdup(kDefaultEndpoint))) {
        fprintf(stderr, "memory allocate error\n");
        ret = SAMPLE_E_GENERIC;
    }
    if (!ret && !options->charset && !(options->charset = strdup(kDefaultCharset))) {
        fprintf(stderr, "memory allocate error\n");
        ret = SAMPLE_E_GENERIC;
    }
    // Nothing is freed on failure; main calls FreeOptions on this path too.
    if (ret) PrintUsage(options);
    return ret;
}

static int SetParameterOperand(const char* name, double value, KalvorBlock* block) {
    // The value goes by address, with its type given as text. The two must agree: a float or an
    // int behind "double" would be read wrongly.
    int ret = KalvorBlockSetChildValueMB(block, name, "double", &value);
    if (ret) ReportClientError("SetParameterOperand", "set operand parameter", ret);
    return ret;
}

// On success *envelope holds the request and the caller takes it over. async_flag is the text
// "true" or "false", and method becomes the name the request is built for.
static int CreateCalcRequest(const char* method, double operand_a, double operand_b, const char* async_flag,
                             int hop_count, char** forward_paths, int path_count, KalvorEnvelope** envelope) {
    static const char* const kName = "CreateCalcRequest";
    KalvorBlock* body = NULL;
    int ret = CreateRequestCommon(envelope, method, async_flag, hop_count, forward_paths, path_count, &body);
    if (ret) {
        ReportClientError(kName, "create common part of request", ret);
        return ret;
    }
    ret = SetParameterOperand("A", operand_a, body);
    if (ret) ReportClientError(kName, "set parameter: operandA", ret);
    if (!ret) {
        ret = SetParameterOperand("B", operand_b, body);
        if (ret) ReportClientError(kName, "set parameter: operandB", ret);
    }
    // A request lacking an operand must not be sent, so it is released and the caller's pointer
    // cleared.
    if (ret) {
        KalvorEnvelopeRelease(*envelope);
        *envelope = NULL;
    }
    return ret;
}

// Returns 0 for a fault as well as for a result. The caller has to look at is_fault, since *result
// is written only when there is no fault.
static int ParseCalcResponse(const char* method, KalvorEnvelope* response, double* result, int* is_fault) {
    static const char* const kName = "ParseCalcResponse";
    // sizeof counts the terminating zero of the literal: for "Add" this is 3 + 9 = 12 bytes, just
    // enough for "AddResponse".
    size_t size = strlen(method) + sizeof "Response";
    char* name = static_cast<char*>(malloc(size));
    if (!name) {
        ReportClientError(kName, "allocate memory", SAMPLE_E_GENERIC);
        return SAMPLE_E_GENERIC;
    }
    snprintf(name, size, "%sResponse", method);
    KalvorBlock* block = NULL;
    int ret = ParseResponseCommon(response, name, &block, DEFERIX_NS, is_fault);
    free(name);
    if (ret) {
        ReportClientError(kName, "parse common part of response", ret);
        return ret;
    }
    // A fault has no Result child to read, and it is not a failure of parsing.
    if (*is_fault) return 0;
    ret = KalvorBlockGetChildValueMB(block, "Result", "double", result);
    if (ret) ReportClientError(kName, "get parameter: result", ret);
    return ret;
}

// The answer to a resent asynchronous call names no method: any of the four
// responses will do.
static int ParseCalcResponseAsync(KalvorEnvelope* response, double* result, int* is_fault) {
    static const char* const kResponses[] = {"AddResponse", "SubtractResponse", "MultiplyResponse",
                                             "DivideResponse"};
    KalvorBlock* block = NULL;
    int ret = SAMPLE_E_GENERIC;
    // A name that does not fit just leads to the next. For a SubtractResponse the first try fails,
    // the second gives 0 and the loop stops with block and is_fault from that try.
    for (const char* name : kResponses) {
        ret = ParseResponseCommon(response, name, &block, DEFERIX_NS, is_fault);
        if (ret == 0) break;
    }
    // ret is that of the last try, so it is non-zero here only if all four names failed.
    if (ret) return SAMPLE_E_GENERIC;
    if (*is_fault) return 0;
    ret = KalvorBlockGetChildValueMB(block, "Result", "double", result);
    if (ret) ReportClientError("ParseCalcResponseAsync", "get parameter: result", ret);
    return ret;
}

// Carries the arguments of ParseCalcResponse through the helper's untyped data pointer. It borrows
// the variables of CalcSync's caller and owns nothing.
struct SyncCall {
    const char* method;
    double* result;
    int* is_fault;
};

// Fits ParseCalcResponse to the callback form SendAndParse takes; data must point to a SyncCall.
static int ParseSyncCallResponse(KalvorEnvelope* response, void* data) {
    SyncCall* call = static_cast<SyncCall*>(data);
    return ParseCalcResponse(call->method, response, call->result, call->is_fault);
}

static int CalcSync(const char* endpoint, const char* soapaction, const char* charset, const char* method,
                    double operand_a, double operand_b, int hop_count, char** forward_paths, int path_count,
                    double* result, int* is_fault) {
    static const char* const kName = "CalcSync";
    KalvorEnvelope* request = NULL;
    int ret = CreateCalcRequest(method, operand_a, operand_b, "false", hop_count, forward_paths, path_count,
                                &request);
    if (ret) {
        ReportClientError(kName, "create request message", ret);
        return ret;
    }
    SyncCall call = {method, result, is_fault};
    // The request is handed over with this call and not touched again here.
    return SendAndParse(kName, endpoint, soapaction, charset, request, "parse response message",
                        ParseSyncCallResponse, &call, NULL);
}

// Asynchronous twin of CalcSync. method is the plain name, without "Async", and no number comes
// back, only a message id that Dispatch frees.
static int Deferix(const char* endpoint, const char* soapaction, const char* charset, const char* method,
                   double operand_a, double operand_b, int hop_count, char** forward_paths, int path_count,
                   char** message_id, FILE* answer, int* is_fault) {
    static const char* const kName = "Deferix";
    KalvorEnvelope* request = NULL;
    int ret = CreateCalcRequest(method, operand_a, operand_b, "true", hop_count, forward_paths, path_count,
                                &request);
    if (ret) {
        ReportClientError(kName, "create request message", ret);
        return ret;
    }
    return SendAsyncRequest(kName, endpoint, soapaction, charset, request, answer, message_id, is_fault);
}

// The counterpart of SyncCall for a saved answer. It has no method, since that answer may belong
// to any of the four.
struct CalcOutcome {
    double* result;
    int* is_fault;
};

static int ParseSavedCallResponse(KalvorEnvelope* response, void* data) {
    CalcOutcome* outcome = static_cast<CalcOutcome*>(data);
    return ParseCalcResponseAsync(response, outcome->result, outcome->is_fault);
}

// Needs neither operands nor forward paths: everything about the earlier call comes from the
// answer read from in.
static int GetResult(FILE* in, const char* endpoint, const char* soapaction, const char* charset,
                     double* result, int* is_fault) {
    CalcOutcome outcome = {result, is_fault};
    return ResendSavedAnswer("GetResult", in, endpoint, soapaction, charset, ParseSavedCallResponse,
                             &outcome);
}

// ret is tested first, because is_fault means something only when the exchange itself went
// through.
static int CallStatus(int ret, int is_fault) {
    if (ret) return kStatusExchangeFailed;
    return is_fault ? kStatusFault : kStatusDone;
}

// The comparison is exact, so "add" does not match "Add".
static bool IsOneOf(const char* method, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (strcmp(method, names[i]) == 0) return true;
    return false;
}

static int Dispatch(const DeferixOptions* o) {
    static const char* const kSyncMethods[] = {"Add", "Subtract", "Multiply", "Divide"};
    static const char* const kAsyncMethods[] = {"AddAsync", "SubtractAsync", "MultiplyAsync", "DivideAsync"};
    double result = 0.0;
    int is_fault = 0;
    if (IsOneOf(o->method, kSyncMethods, 4)) {
        int ret = CalcSync(o->endpoint, o->soapaction, o->charset, o->method, o->operand_a, o->operand_b,
                           o->hop_count, o->forward_paths, o->path_count, &result, &is_fault);
        // Printed whatever the outcome. After a fault it shows 0.000000, the starting value, so
        // only the exit status tells whether the number counts.
        fprintf(stderr, "\n%sResponse: result=%f\n\n", o->method, result);
        return CallStatus(ret, is_fault);
    }
    if (IsOneOf(o->method, kAsyncMethods, 4)) {
        // Cuts the suffix off: "AddAsync" has 8 characters, 8 - 5 = 3 leaves "Add". The length
        // cannot go below zero, since the name has just matched one in the list.
        char* base = strndup(o->method, strlen(o->method) - strlen("Async"));
        if (!base) {
            ReportClientError("Deferix", "allocate memory", SAMPLE_E_GENERIC);
            return kStatusExchangeFailed;
        }
        fprintf(stderr, "Async: %s\n", base);
        char* message_id = NULL;
        int ret = Deferix(o->endpoint, o->soapaction, o->charset, base, o->operand_a, o->operand_b,
                          o->hop_count, o->forward_paths, o->path_count, &message_id, stdout, &is_fault);
        fprintf(stderr, "MessageID: %s\n", message_id ? message_id : "(null)");
        int status = CallStatus(ret, is_fault);
        // The message id is what an asynchronous call is made for, so an exchange that brought
        // none counts as failed.
        if (status == kStatusDone && !message_id) status = kStatusExchangeFailed;
        free(message_id);
        free(base);
        return status;
    }
    if (strcmp(o->method, "GetResult") == 0) {
        int ret = GetResult(stdin, o->endpoint, o->soapaction, o->charset, &result, &is_fault);
        fprintf(stderr, "Result of %s: %f\n", o->method, result);
        return CallStatus(ret, is_fault);
    }
    fprintf(stderr, "Error: Operation[%s] is not supported.\n", o->method);
    PrintUsage(o);
    return kStatusSettings;
}

int main(int argc, char** argv) {
    int ret = KalvorInitialize(NULL);
    if (ret) {
        // The step through unsigned int keeps a negative code at eight hex digits; a direct cast
        // to a 64-bit long would extend its sign.
        fprintf(stderr, "Kalvor API Initialize Failed.\nKalvor Error Code: 0x%08lx\n",
                static_cast<unsigned long>(static_cast<unsigned int>(ret)));
        return SampleExitStatus(ret);
    }
    // Has to come before Dispatch, whose calls work through the helpers these settings steer.
    SetClientHelperSettings(&kDeferixClientSettings);

    // Zeroing makes every pointer NULL, which FreeOptions and the accepted-once tests rely on.
    // Since 0 is a valid hop count, -1 is set to mark a missing one.
    DeferixOptions options = {};
    options.hop_count = -1;
    bool quit = false;
    ret = ParseOptions(argc, argv, &options, &quit);
    if (quit || ret) {
        if (ret)
            fprintf(stderr, "Application Initialize Failed.\nKalvor Error Code: 0x%08lx\n",
                    static_cast<unsigned long>(static_cast<unsigned int>(ret)));
        FreeOptions(&options);
        KalvorUltimate();
        return ret ? kStatusSettings : kStatusDone;
    }

    fprintf(stderr,
            "SOAPEndpoint: %s\nSOAPAction: %s\ncharacter encoding: %s\nmethod: %s\n"
            "operand A: %f\noperand B: %f\n",
            TextOrEmpty(options.endpoint), TextOrEmpty(options.soapaction), TextOrEmpty(options.charset),
            TextOrEmpty(options.method), options.operand_a, options.operand_b);
    if (options.hop_count >= 0) fprintf(stderr, "hopcount = %d\n", options.hop_count);
    // The star only shows that a list exists; the paths are not printed.
    if (options.forward_paths) fprintf(stderr, "forward_path = %s\n", "*");

    int status = Dispatch(&options);
    FreeOptions(&options);
    KalvorUltimate();
    return status;
}
