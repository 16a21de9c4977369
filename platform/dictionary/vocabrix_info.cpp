// The Vocabrix information page (a CGI program): what the service is, and
// the dictionaries and search conditions it offers right now.
#include "dict_client.h"
#include "entry_format.h"
#include "vocabrix_gateway.h"

#include <kalvor_build_settings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vocabrix;

namespace {

std::string html_escape(const std::string& text) { return escape_markup(clean_text(text)); }

// Content-Length is the full body size even when the body is held back, so HEAD reports the same
// headers as GET.
void reply(const char* status, const std::string& body, bool with_body) {
    std::printf("Status: %s\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: %zu\r\n\r\n", status,
                body.size());
    if (with_body) std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
}

// Leaves body and html open; main() closes them after either the dictionaries or an error
// paragraph. VOCABRIX_NAMESPACE is joined at compile time, so it must be a string literal, and it
// enters the markup unescaped.
std::string page_start() {
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\">\n"
           "<title>Vocabrix 辞書サービス</title>\n"
           "<style>body{font-family:sans-serif;margin:1.5em;max-width:52em}"
           "td,th{padding:.2em .8em;text-align:left;vertical-align:top}"
           "pre{white-space:pre-wrap;font-size:90%}</style>\n</head>\n<body>\n"
           "<h1>Vocabrix 辞書サービス</h1>\n"
           "<p>Vocabrix is a dictionary web service: a SOAP 1.1 service at "
           "<code>/Vocabrix/Vocabrixv06.asmx</code> "
           "in the namespace <code>" VOCABRIX_NAMESPACE
           "</code>, answering <code>GetDicList</code> (the "
           "dictionaries) and <code>SearchDicItem</code> (entries whose headword matches a keyword). It "
           "looks "
           "words up on a DICT server (RFC 2229). Lexivane is its desktop client.</p>\n"
           "<p>Vocabrix は SOAP で辞書を引くためのウェブサービスです。左の検索欄で辞書と検索条件を選び、"
           "キーワードを入力して検索してください。</p>\n";
}

// The section is returned whole or not at all: when a DictError leaves this function, the local
// html is lost and main() appends no half-built table.
std::string dictionaries_section(DictClient& dict) {
    std::vector<DictionaryEntry> list = list_dictionaries(dict);
    std::string html = "<h2>辞書 / Dictionaries</h2>\n";
    // This return also protects list.front() below, which needs at least one entry.
    if (list.empty()) return html + "<p>The dictionary server offers no dictionaries.</p>\n";
    html += "<table>\n<tr><th>DicID</th><th>Name</th><th>Information</th></tr>\n";
    for (const DictionaryEntry& d : list) {
        std::string info;
        try {
            info = dict.show_info(d.id);
        } catch (const DictError& e) {
            // A refused SHOW INFO costs only this row its "about" block, since info stays empty.
            // Any other failure ends the section.
            if (e.kind() != DictError::Refused) throw;
        }
        html += "<tr><td><code>" + html_escape(d.id) + "</code></td><td>" + html_escape(d.description) +
                "</td><td>";
        if (!info.empty())
            html += "<details><summary>about</summary><pre>" + html_escape(info) + "</pre></details>";
        html += "</td></tr>\n";
    }
    html += "</table>\n<h2>検索条件 / Search conditions</h2>\n<ul>\n";
    // The first dictionary's conditions stand for all, because list_dictionaries() gives each
    // entry the same list. Scope and match are plain literals from conditions() and need no
    // escaping.
    for (const Condition& c : list.front().conditions)
        html += "<li>" + html_escape(c.name) + " (<code>" + c.scope + "</code> / <code>" + c.match +
                "</code>)</li>\n";
    // Taken from the constants that search() applies, so the page follows when a limit changes.
    html += "</ul>\n<p>One answer lists at most " + std::to_string(kMaxTitleCount) +
            " titles, with the contents of at most " + std::to_string(kMaxContentCount) + " of them.</p>\n";
    return html;
}

}  // namespace

int main() {
    const char* method = std::getenv("REQUEST_METHOD");
    // With REQUEST_METHOD unset, as when run by hand, the request is handled like GET.
    bool head = method && std::strcmp(method, "HEAD") == 0;
    if (method && !head && std::strcmp(method, "GET") != 0) {
        std::printf(
            "Status: 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; "
            "charset=UTF-8\r\n\r\nOnly GET and HEAD are allowed here.\n");
        return 0;
    }
    // The page is collected in memory and sent last, so a failure can still change the status
    // line.
    std::string page = page_start();
    const char* status = "200 OK";
    try {
        DictClient dict;
        connect_from_environment(dict);
        page += dictionaries_section(dict);
    } catch (const ServiceFault& f) {
        // Comes from connect_from_environment(). The introduction already in the page is kept, and
        // the error text follows it.
        status = "503 Service Unavailable";
        page += "<p><strong>" + html_escape(f.what()) + "</strong></p>\n";
    } catch (const DictError& e) {
        // Covers failures after connecting; the DictError arrives unconverted because fault_for()
        // is not used here.
        status = "503 Service Unavailable";
        page += "<p><strong>Dictionary server failure: " + html_escape(e.what()) + "</strong></p>\n";
    }
    page += "</body>\n</html>\n";
    reply(status, page, !head);
    // The exit code is 0 even for a 503, since the failure is reported in the Status header.
    return 0;
}
