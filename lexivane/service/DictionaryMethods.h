// The two calls of the dictionary service, as long-lived method objects:
// write request and endpointURL, call invoke(), read response.
#pragma once

#include "CKalvor.h"
#include "DictionaryRecords.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace CKalvor {

// What every call does; the subclasses name the method and hold the records.
class Method : public Object {
public:
    // Receives both envelopes of each call when set; not owned.
    std::ostream* dumpStream = nullptr;
    // Time-outs of each call in milliseconds; 0 keeps the toolkit's own.
    long connectTimeoutMs = 0;
    long timeoutMs = 0;

    std::string className() const override { return "Method"; }
    virtual std::string methodName() const = 0;
    virtual std::string responseName() const { return methodName() + "Response"; }
    virtual std::string namespaceURI() const = 0;
    virtual std::string namespacePrefix() const { return std::string(); }
    virtual std::string soapVersion() const { return "1.1"; }
    virtual std::string envelopePrefix() const { return "SOAP-ENV"; }
    virtual std::string soapAction() const { return std::string(); }
    virtual void prepareEnvelope(Envelope&) {}

    // True when the last completed call was answered with a SOAP fault (its
    // response record then holds what it held before the call).
    bool lastCallFaulted() const { return lastCallFaulted_; }
    // The fault's faultstring, the service's own words for what it refused;
    // "" when the last call was no fault or its fault gave none.
    const std::string& lastFaultString() const { return lastFaultString_; }
    // Takes over how a call that another method object of the same kind
    // made (on another thread) ended.
    void takeOutcome(const Method& caller) {
        lastCallFaulted_ = caller.lastCallFaulted_;
        lastFaultString_ = caller.lastFaultString_;
    }

protected:
    // One complete call: build, post, and read the answer into response
    // unless it is a fault. Toolkit failures throw kalvor_failed.
    void call(Serializable& request, Serializable& response, const std::string& endpointURL);

private:
    bool lastCallFaulted_ = false;
    std::string lastFaultString_;
};

}  // namespace CKalvor

// GetDicList has no parameters.
class GetDicListRequest : public CKalvor::Serializable {
public:
    void serialize(CKalvor::XMLElm&) override {}
    void deserialize(CKalvor::XMLElm&) override {}
};

class SearchDicItemRequest : public CKalvor::Serializable {
public:
    std::string DicID;
    std::string QueryString;
    std::string ScopeOption;
    std::string MatchOption;
    std::string FormatOption;
    std::string ResourceOption;
    std::string CharsetOption;
    int32_t ReqItemIndex = 0;
    int32_t ReqItemTitleCount = 0;
    int32_t ReqItemContentCount = 0;

    void serialize(CKalvor::XMLElm& element) override;
    void deserialize(CKalvor::XMLElm&) override {}
};

class GetDicList : public CKalvor::Method {
public:
    GetDicListRequest request;
    GetDicListResponse response;
    std::string endpointURL;

    std::string methodName() const override { return "GetDicList"; }
    std::string namespaceURI() const override;
    std::string soapAction() const override;

    void invoke() { call(request, response, endpointURL); }
};

class SearchDicItem : public CKalvor::Method {
public:
    SearchDicItemRequest request;
    SearchDicItemResponse response;
    std::string endpointURL;

    std::string methodName() const override { return "SearchDicItem"; }
    std::string namespaceURI() const override;
    std::string soapAction() const override;

    void invoke() { call(request, response, endpointURL); }
};

namespace CKalvor {
using ::GetDicList;
using ::GetDicListRequest;
using ::SearchDicItem;
using ::SearchDicItemRequest;
}  // namespace CKalvor
