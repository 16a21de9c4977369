// A client of the dictionary service that gSOAP generated from its WSDL:
//   vocabrix_client URL GetDicList
//   vocabrix_client URL SearchDicItem DICID KEYWORD SCOPE MATCH TITLES CONTENTS
// For each dictionary it prints DicID and each search condition
// (SearchOption=DICID:NAME|SCOPE|MATCH), then all the ids (DicIDs=A,B);
// for each item its Title and
// whether its Body holds an entry (Body=entry, Body=none without a Body).
#include "soapVocabrixBindingProxy.h"
#include "VocabrixBinding.nsmap"

#include <cstdlib>
#include <string>

#include "gsoap_peer.h"

namespace {

const char kArguments[] = "GetDicList | SearchDicItem DICID KEYWORD SCOPE MATCH TITLES CONTENTS";

std::string body_of(const ns1__Markup* body) {
    if (!body) return "none";
    std::string markup;
    for (const char* element : body->__any) markup += element ? element : "";
    return markup.find("class=\"entry\"") != std::string::npos ? "entry" : "other";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return gsoap_peer::usage(argv[0], kArguments);
    VocabrixBindingProxy proxy(argv[1], gsoap_peer::kMode);
    const std::string op = argv[2];
    int rc;
    if (op == "GetDicList" && argc == 3) {
        ns1__GetDicListResponse answer;
        rc = proxy.GetDicList(answer);
        if (rc == SOAP_OK && answer.DicInfoList) {
            std::string ids;
            for (const ns1__DicInfo* d : answer.DicInfoList->DicInfo) {
                gsoap_peer::print("DicID", d->DicID);
                ids += (ids.empty() ? "" : ",") + d->DicID;
                if (!d->SearchOptionList) continue;
                for (const ns1__SearchOption* o : d->SearchOptionList->SearchOption)
                    gsoap_peer::print("SearchOption",
                                      d->DicID + ":" + o->Name + "|" + o->ScopeOption + "|" + o->MatchOption);
            }
            gsoap_peer::print("DicIDs", ids);
        }
    } else if (op == "SearchDicItem" && argc == 9) {
        ns1__SearchDicItemResponse answer;
        rc = proxy.SearchDicItem(argv[3], argv[4], argv[5], argv[6], "HTML", "URI", "UNICODE", 0,
                                 std::atoi(argv[7]), std::atoi(argv[8]), answer);
        if (rc == SOAP_OK) {
            gsoap_peer::print("ItemCountTotal", answer.ItemCountTotal);
            gsoap_peer::print("ItemCountInList", answer.ItemCountInList);
            if (answer.ItemList)
                for (const ns1__DicItem* item : answer.ItemList->DicItem) {
                    gsoap_peer::print("Title", item->Title);
                    gsoap_peer::print("Body", body_of(item->Body));
                }
        }
    } else {
        return gsoap_peer::usage(argv[0], kArguments);
    }
    return gsoap_peer::finish(proxy.soap, rc);
}
