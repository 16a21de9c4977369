// VocabrixLookup: the dictionary lookups of Lexivane's window, from the
// command line. It runs the same GetDicList and SearchDicItem method
// objects with the same request values as the window does.
//
//   VocabrixLookup [--endpoint URL] [--verbose] list
//   VocabrixLookup [--endpoint URL] [--verbose] search DICID CONDITION-INDEX KEYWORD [--show N]
//
// list prints one line per dictionary, "DicID<TAB>FullName", each followed
// by its search conditions, "<TAB>index<TAB>Name<TAB>ScopeOption/MatchOption".
// search prints the titles found, one per line in the service's order, and
// then the window's count line. With --show N it prints instead the page the
// window shows for the N-th title (from 1): "<html>", Head, Body, "</html>",
// in the terminal's encoding (the locale's LC_CTYPE codeset; the window's
// file holds the service's EUC-JP); a character the codeset lacks is
// written as "?". The count line goes to standard error then.
//
// Exit status: 0 done (also when nothing matches), 1 bad command line,
// 2 toolkit or transport failure, 3 the service answered with a fault,
// 4 no such dictionary, condition or title.
#include "DictionaryMethods.h"
#include "LexivaneSearch.h"

#include <kalvor_build_settings.h>

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: VocabrixLookup [--endpoint URL] [--verbose] list\n"
    "       VocabrixLookup [--endpoint URL] [--verbose] search DICID CONDITION-INDEX KEYWORD [--show N]\n";

bool parseIndex(const std::string& text, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0 || v > 1000000) return false;
    out = v;
    return true;
}

int faulted(const char* method) {
    std::cerr << "VocabrixLookup: the service answered " << method << " with a SOAP fault"
              << " (--verbose shows it)\n";
    return 3;
}

// EUC-JP text in the locale's codeset; a character it cannot hold becomes
// "?", a byte that is no EUC-JP as well.
std::string inTerminalEncoding(const std::string& eucJp) {
    const std::string codeset = nl_langinfo(CODESET);
    iconv_t cd = iconv_open(codeset.c_str(), "EUC-JP");
    if (cd == reinterpret_cast<iconv_t>(-1)) return eucJp;
    std::string out;
    char* in = const_cast<char*>(eucJp.data());
    size_t inLeft = eucJp.size();
    char buffer[4096];
    for (;;) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) continue;
        // Unconvertible or invalid: one character (EUC-JP's are up to three
        // bytes; an invalid one is skipped a byte at a time).
        out += '?';
        size_t skip = 1;
        unsigned char c = static_cast<unsigned char>(*in);
        if (errno == EILSEQ && c == 0x8F && inLeft >= 3)
            skip = 3;
        else if (errno == EILSEQ && c >= 0x8E && inLeft >= 2)
            skip = 2;
        if (errno == EINVAL) skip = inLeft;
        in += skip;
        inLeft -= skip;
        if (inLeft == 0) break;
    }
    iconv_close(cd);
    return out;
}

int listDictionaries(GetDicList& list) {
    list.invoke();
    if (list.lastCallFaulted()) return faulted("GetDicList");
    for (const DicInfo& d : list.response.DicInfoList) {
        std::cout << d.DicID << '\t' << d.FullName << '\n';
        for (size_t i = 0; i < d.SearchOptionList.size(); ++i) {
            const SearchOption& o = d.SearchOptionList[i];
            std::cout << '\t' << i << '\t' << o.Name << '\t' << o.ScopeOption << '/' << o.MatchOption << '\n';
        }
    }
    return 0;
}

int searchItems(GetDicList& list, SearchDicItem& search, const std::string& dicId, long condition,
                const std::string& keyword, long show) {
    list.invoke();
    if (list.lastCallFaulted()) return faulted("GetDicList");
    const DicInfo* dictionary = nullptr;
    for (const DicInfo& d : list.response.DicInfoList)
        if (d.DicID == dicId) dictionary = &d;
    if (!dictionary) {
        std::cerr << "VocabrixLookup: the service has no dictionary \"" << dicId << "\"\n";
        return 4;
    }
    if (condition >= static_cast<long>(dictionary->SearchOptionList.size())) {
        std::cerr << "VocabrixLookup: dictionary \"" << dicId << "\" has "
                  << dictionary->SearchOptionList.size() << " search conditions; " << condition
                  << " is not one of them\n";
        return 4;
    }
    const SearchOption& option = dictionary->SearchOptionList[static_cast<size_t>(condition)];

    fillSearchRequest(search.request, *dictionary, option, keyword);
    search.endpointURL = list.endpointURL;
    search.invoke();
    if (search.lastCallFaulted()) return faulted("SearchDicItem");

    const std::vector<DicItem>& items = search.response.ItemList;
    if (show > 0) {
        std::cerr << matchCountText(search.response.ItemCountTotal) << '\n';
        if (show > static_cast<long>(items.size())) {
            std::cerr << "VocabrixLookup: the answer lists " << items.size() << " titles; there is no title "
                      << show << "\n";
            return 4;
        }
        const DicItem& item = items[static_cast<size_t>(show - 1)];
        std::cout << inTerminalEncoding("<html>" + item.Head + item.Body + "</html>");
        std::cout.flush();
        return 0;
    }
    for (const DicItem& item : items) std::cout << item.Title << '\n';
    std::cout << matchCountText(search.response.ItemCountTotal) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    std::string endpoint = LEXIVANE_ENDPOINT;
    bool verbose = false;
    long show = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--endpoint" && i + 1 < argc) {
            endpoint = argv[++i];
        } else if (a == "--show" && i + 1 < argc) {
            if (!parseIndex(argv[++i], show) || show == 0) {
                std::cerr << "VocabrixLookup: --show takes a title number from 1\n" << kUsage;
                return 1;
            }
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::cerr << "VocabrixLookup: unknown option " << a << "\n" << kUsage;
            return 1;
        } else {
            args.push_back(a);
        }
    }
    long condition = 0;
    bool isList = args.size() == 1 && args[0] == "list" && show == 0;
    bool isSearch = args.size() == 4 && args[0] == "search" && parseIndex(args[2], condition);
    if (!isList && !isSearch) {
        std::cerr << kUsage;
        return 1;
    }

    KalvorInitialize(nullptr);
    int status = 0;
    {
        GetDicList list;
        SearchDicItem search;
        list.endpointURL = endpoint;
        if (verbose) list.dumpStream = search.dumpStream = &std::cerr;
        try {
            status = isList ? listDictionaries(list)
                            : searchItems(list, search, args[1], condition, args[3], show);
        } catch (const CKalvor::kalvor_failed& e) {
            std::cerr << "VocabrixLookup: " << e.class_name
                      << " failed: " << failureCause(e, CKalvor::lastFailureDetail()) << " (0x" << std::hex
                      << e.error_code << std::dec << ") with " << endpoint << "\n";
            status = 2;
        }
    }
    KalvorUltimate();
    return status;
}
