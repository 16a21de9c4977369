/*
 * Runs one SOAP call for the dictionary method objects: it builds an envelope from the request
 * record, posts it, and reads the answer either as a fault or into the response record. The
 * subclasses supply the names, namespace and action through virtual functions, and their invoke()
 * hands their own records to call(). How the call ended stays in the method object until its next
 * call, so read it before then.
 */
#include "DictionaryMethods.h"

#include <kalvor_build_settings.h>

#include <memory>

using CKalvor::Block;
using CKalvor::Envelope;
using CKalvor::String;
using CKalvor::Transport;
using CKalvor::XMLElm;

namespace CKalvor {

void Method::call(Serializable& request, Serializable& response, const std::string& endpointURL) {
    // Reset before anything can throw, so a failed call doesn't show an earlier call's fault.
    lastCallFaulted_ = false;
    lastFaultString_.clear();
    Envelope envelope(soapVersion(), envelopePrefix());
    Transport transport;
    prepareEnvelope(envelope);
    Block block = envelope.addBodyBlock(methodName());
    block.setNamespace(namespaceURI(), namespacePrefix());
    request.serialize(block);
    if (dumpStream) envelope.dump(*dumpStream, methodName() + " Created Request Message");
    transport.setSOAPAction(soapAction());
    transport.setURL(endpointURL);
    transport.setTimeouts(connectTimeoutMs, timeoutMs);
    // Owns the response; the blocks taken from it below are only views and must not outlive it.
    std::unique_ptr<Envelope> reply(transport.invoke(envelope));
    if (dumpStream) reply->dump(*dumpStream, methodName() + " Received Response Message");
    Block fault = reply->getBodyBlock("Fault");
    if (fault.handle()) {
        lastCallFaulted_ = true;
        // Its reason, when it reads as text (not examined: a fault stays a
        // fault whatever its faultstring holds).
        XMLElm reason = fault.getChild("faultstring");
        if (reason.handle()) {
            String text;
            KalvorString* handle = text.handle();
            // Tested here rather than through check(), so an unreadable reason leaves the string
            // empty instead of throwing.
            if (KalvorXMLElmGetValueMB(reason.handle(), "string", &handle) == KALVOR_OK)
                lastFaultString_ = text.getString();
        }
        return;
    }
    Block answer = reply->getBodyBlock(responseName());
    // An answer that is neither a fault nor the expected block is not read.
    if (!answer.handle()) reply->check(KALVOR_E_NO_ELEMENT);
    response.deserialize(answer);
}

}  // namespace CKalvor

void SearchDicItemRequest::serialize(XMLElm& element) {
    // The String wrapper selects the text overload; a bare std::string would match the template
    // and be sent with type name "unknown".
    element.addChild("DicID", String(DicID));
    element.addChild("QueryString", String(QueryString));
    element.addChild("ScopeOption", String(ScopeOption));
    element.addChild("MatchOption", String(MatchOption));
    element.addChild("FormatOption", String(FormatOption));
    element.addChild("ResourceOption", String(ResourceOption));
    element.addChild("CharsetOption", String(CharsetOption));
    // Plain int32_t values take the template, which sends them as "int".
    element.addChild("ReqItemIndex", ReqItemIndex);
    element.addChild("ReqItemTitleCount", ReqItemTitleCount);
    element.addChild("ReqItemContentCount", ReqItemContentCount);
}

std::string GetDicList::namespaceURI() const { return VOCABRIX_NAMESPACE; }
std::string GetDicList::soapAction() const { return VOCABRIX_ACTION_GET_DIC_LIST; }
std::string SearchDicItem::namespaceURI() const { return VOCABRIX_NAMESPACE; }
std::string SearchDicItem::soapAction() const { return VOCABRIX_ACTION_SEARCH_DIC_ITEM; }
