// Vocabrix: the dictionary web service Lexivane talks to, as a SOAP 1.1
// service in front of a DICT server. One request per run.
//
//   GetDicList     -> GetDicListResponse: DicInfoList of DicInfo
//   SearchDicItem  -> SearchDicItemResponse: counts and ItemList of DicItem
//
// Bad requests get a Client fault, a failing dictionary server a Server
// fault; both with a faultstring that says what happened.
#include "DictionaryNames.h"
#include "dict_client.h"
#include "vocabrix_gateway.h"

#include <kalvor/KalvorClient.h>
#include <kalvor/KalvorService.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vocabrix;

namespace {

const char* const kSoapEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";

// A toolkit failure while building an answer; the handler then reports
// failure and the service runner answers with a Server fault.
struct BuildFailed {
    int code;
};

void ok(int code) {
    if (code != KALVOR_OK) throw BuildFailed{code};
}

// Owns a toolkit string for one call.
class Text {
public:
    Text() { ok(KalvorStringCreate(&s_)); }
    ~Text() {
        if (s_) KalvorStringRelease(s_);
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    KalvorString** address() { return &s_; }
    KalvorString* handle() const { return s_; }

private:
    KalvorString* s_ = nullptr;
};

// Owns an envelope until it is handed to the service runner.
class Answer {
public:
    Answer() { ok(KalvorEnvelopeCreateMB("1.1", nullptr, &env_)); }
    ~Answer() {
        if (env_) KalvorEnvelopeRelease(env_);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    KalvorEnvelope* get() const { return env_; }
    KalvorEnvelope* release() {
        KalvorEnvelope* e = env_;
        env_ = nullptr;
        return e;
    }

private:
    KalvorEnvelope* env_ = nullptr;
};

KalvorXMLElm* addElement(KalvorXMLElm* parent, const char* name) {
    KalvorXMLElm* child = nullptr;
    ok(KalvorXMLElmAddChildMB(parent, name, &child));
    return child;
}

void setText(KalvorXMLElm* elm, const std::string& text) {
    Text value;
    ok(KalvorStringSetStringMB(value.handle(), cleanText(text).c_str()));
    KalvorString* h = value.handle();
    ok(KalvorXMLElmSetValueMB(elm, "string", &h));
}

KalvorXMLElm* addText(KalvorXMLElm* parent, const char* name, const std::string& text) {
    KalvorXMLElm* child = addElement(parent, name);
    setText(child, text);
    return child;
}

void addInt(KalvorXMLElm* parent, const char* name, int32_t value) {
    KalvorXMLElm* child = addElement(parent, name);
    int v = value;
    ok(KalvorXMLElmSetValueMB(child, "int", &v));
}

void setAttribute(KalvorXMLElm* elm, const char* name, const std::string& value) {
    Text text;
    ok(KalvorStringSetStringMB(text.handle(), value.c_str()));
    KalvorString* h = text.handle();
    ok(KalvorXMLElmSetAttributeValueMB(elm, name, "string", &h));
}

KalvorEnvelope* faultEnvelope(const char* code, const std::string& text) {
    Answer answer;
    KalvorBlock* fault = nullptr;
    ok(KalvorEnvelopeAddBodyBlockMB(answer.get(), "Fault", &fault));
    ok(KalvorBlockSetNamespaceMB(fault, kSoapEnvNs, "SOAP-ENV"));
    addText(fault, "faultcode", std::string("SOAP-ENV:") + code);
    addText(fault, "faultstring", text);
    return answer.release();
}

KalvorBlock* responseBlock(Answer& answer, const char* name) {
    KalvorBlock* block = nullptr;
    ok(KalvorEnvelopeAddBodyBlockMB(answer.get(), name, &block));
    ok(KalvorBlockSetNamespaceMB(block, VOCABRIX_NAMESPACE, nullptr));
    return block;
}

// The request's body block, which must be in the service's namespace.
KalvorBlock* requestBlock(KalvorEnvelope* request, const char* name) {
    KalvorBlock* block = nullptr;
    ok(KalvorEnvelopeGetBodyBlockMB(request, name, &block));
    if (!block) throw ServiceFault(ServiceFault::Client, std::string("The request holds no ") + name);
    int same = 0;
    ok(KalvorBlockIsSameNamespaceMB(block, VOCABRIX_NAMESPACE, &same));
    if (!same)
        throw ServiceFault(ServiceFault::Client,
                           std::string(name) + " must be in the namespace " VOCABRIX_NAMESPACE);
    return block;
}

// A text parameter; absent or empty gives "".
std::string textParameter(KalvorBlock* block, const char* name) {
    KalvorXMLElm* child = nullptr;
    ok(KalvorXMLElmGetChildMB(block, name, &child));
    if (!child) return std::string();
    Text value;
    int code = KalvorXMLElmGetValueMB(child, "string", value.address());
    if (code == KALVOR_E_NO_VALUE) return std::string();
    if (code != KALVOR_OK)
        throw ServiceFault(ServiceFault::Client, std::string(name) + " cannot be read: " +
                                                     KalvorGetErrorString(code));
    char* text = nullptr;
    ok(KalvorStringGetStringMBWithAllocator(value.handle(), nullptr, nullptr, &text));
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// An integer parameter; absent gives fallback.
int32_t intParameter(KalvorBlock* block, const char* name, int32_t fallback) {
    KalvorXMLElm* child = nullptr;
    ok(KalvorXMLElmGetChildMB(block, name, &child));
    if (!child) return fallback;
    int value = 0;
    int code = KalvorXMLElmGetValueMB(child, "int", &value);
    if (code != KALVOR_OK)
        throw ServiceFault(ServiceFault::Client, std::string(name) + " is not a 32-bit integer");
    return value;
}

// Head: the page's head for the entry, title and character set. The
// client reads Head and Body as EUC-JP markup, so that is the declared one.
void addHead(KalvorXMLElm* item, const std::string& title) {
    KalvorXMLElm* head = addElement(item, "Head");
    KalvorXMLElm* meta = addElement(head, "meta");
    setAttribute(meta, "http-equiv", "Content-Type");
    setAttribute(meta, "content", "text/html; charset=EUC-JP");
    addText(head, "title", title.empty() ? std::string(" ") : title);
}

// Body: each definition of the headword as text whose line breaks show.
void addBody(KalvorXMLElm* item, const FoundItem& found) {
    KalvorXMLElm* body = addElement(item, "Body");
    bool first = true;
    for (const std::string& text : found.definitions) {
        if (text.empty()) continue;
        if (!first) addElement(body, "hr");
        KalvorXMLElm* div = addText(body, "div", text);
        setAttribute(div, "class", "definition");
        setAttribute(div, "style", "white-space: pre-wrap");
        first = false;
    }
    if (first) {
        KalvorXMLElm* p = addText(body, "p", "(定義がありません / no definition)");
        setAttribute(p, "class", "definition");
    }
}

int answerGetDicList(KalvorEnvelope* request, KalvorEnvelope** response) {
    requestBlock(request, "GetDicList");
    DictClient dict;
    connectFromEnvironment(dict);
    std::vector<DictionaryEntry> dictionaries;
    try {
        dictionaries = listDictionaries(dict);
    } catch (const DictError& e) {
        throw faultFor(e);
    }

    Answer answer;
    KalvorBlock* block = responseBlock(answer, "GetDicListResponse");
    KalvorXMLElm* list = addElement(block, "DicInfoList");
    for (const DictionaryEntry& d : dictionaries) {
        KalvorXMLElm* info = addElement(list, "DicInfo");
        addText(info, "DicID", d.id);
        addText(info, "FullName", d.description.empty() ? d.id : d.description);
        addText(info, "ShortName", d.id);
        KalvorXMLElm* options = addElement(info, "SearchOptionList");
        for (const Condition& c : d.conditions) {
            KalvorXMLElm* option = addElement(options, "SearchOption");
            addText(option, "Name", c.name);
            addText(option, "ScopeOption", c.scope);
            addText(option, "MatchOption", c.match);
        }
        addInt(info, "DefSearchOptionIndex", 0);
    }
    *response = answer.release();
    return 0;
}

int answerSearchDicItem(KalvorEnvelope* request, KalvorEnvelope** response) {
    KalvorBlock* in = requestBlock(request, "SearchDicItem");
    SearchRequest req;
    req.dicId = textParameter(in, "DicID");
    req.query = textParameter(in, "QueryString");
    req.scope = textParameter(in, "ScopeOption");
    req.match = textParameter(in, "MatchOption");
    req.itemIndex = intParameter(in, "ReqItemIndex", 0);
    req.titleCount = intParameter(in, "ReqItemTitleCount", 20);
    req.contentCount = intParameter(in, "ReqItemContentCount", 0);
    validate(req);

    DictClient dict;
    connectFromEnvironment(dict);
    SearchResult found;
    try {
        found = search(dict, req);
    } catch (const DictError& e) {
        throw faultFor(e);
    }

    Answer answer;
    KalvorBlock* block = responseBlock(answer, "SearchDicItemResponse");
    addInt(block, "ItemCountTotal", found.total);
    addInt(block, "ItemCountInList", static_cast<int32_t>(found.items.size()));
    KalvorXMLElm* list = addElement(block, "ItemList");
    for (const FoundItem& f : found.items) {
        KalvorXMLElm* item = addElement(list, "DicItem");
        addText(item, "DicID", f.dicId);
        addText(item, "ItemID", f.itemId);
        addText(item, "Title", f.title);
        if (f.withContent) {
            addHead(item, f.title);
            addBody(item, f);
        }
    }
    *response = answer.release();
    return 0;
}

// Runs one answer; every failure becomes a fault envelope, so the process
// never dies half-way through a request.
template <typename Answerer>
int guarded(const char* method, Answerer answerer, KalvorEnvelope* request, KalvorEnvelope** response) {
    try {
        return answerer(request, response);
    } catch (const ServiceFault& f) {
        std::fprintf(stderr, "Vocabrixv06: %s: %s fault: %s\n", method, f.codeName(), f.what());
        try {
            *response = faultEnvelope(f.codeName(), f.what());
            return 0;
        } catch (const BuildFailed&) {
            return 1;
        }
    } catch (const BuildFailed& b) {
        std::fprintf(stderr, "Vocabrixv06: %s: cannot build the answer: %s\n", method, KalvorGetErrorString(b.code));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Vocabrixv06: %s: %s\n", method, e.what());
        try {
            *response = faultEnvelope("Server", std::string("Internal failure: ") + e.what());
            return 0;
        } catch (const BuildFailed&) {
            return 1;
        }
    }
}

int onGetDicList(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return guarded("GetDicList", answerGetDicList, request, response);
}

int onSearchDicItem(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return guarded("SearchDicItem", answerSearchDicItem, request, response);
}

}  // namespace

int main() {
    int rc = KalvorInitialize(nullptr);
    if (rc != KALVOR_OK) return rc;
    KalvorService* service = nullptr;
    rc = KalvorServiceCreateMB(&service, "Vocabrix", KALVOR_CONNECTION_TYPE, 0);
    if (rc == KALVOR_OK) rc = KalvorServiceRegisterMB(service, "GetDicList", onGetDicList, nullptr);
    if (rc == KALVOR_OK) rc = KalvorServiceRegisterMB(service, "SearchDicItem", onSearchDicItem, nullptr);
    if (rc == KALVOR_OK) rc = KalvorServiceRun(service);
    KalvorServiceRelease(service);
    KalvorUltimate();
    return rc == KALVOR_OK ? 0 : 1;
}
