// Attributes on the children of a block.
#include "internal.h"

using sample_helpers::Failed;

// The element is looked up by name, not created, so the caller must have put element_name into the
// block beforehand. When the lookup fails, nothing is added and attr is left untouched.
int AddAttribute(KalvorBlock* block, const char* element_name, const char* attr_name, const char* attr_type,
                 const void* value, KalvorXMLAttr** attr) {
    static const char* const kName = "AddAttribute";
    KalvorXMLElm* element = NULL;
    int ret;
    if (Failed(kName, ret = KalvorBlockGetChildMB(block, element_name, &element), "get specifed element"))
        return ret;
    Failed(kName, ret = KalvorXMLElmAddAttributeMB(element, attr_name, attr_type, value, attr),
           "add attribute to element");
    return ret;
}

// Goes through AddAttribute because setting the namespace needs the handle of the new attribute. A
// failure inside AddAttribute is therefore reported under both names.
int AddAttributeWithNamespace(KalvorBlock* block, const char* element_name, const char* attr_name,
                              const char* attr_type, const void* value, const char* ns_uri,
                              const char* prefix) {
    static const char* const kName = "AddAttributeWithNamespace";
    KalvorXMLAttr* attr = NULL;
    int ret;
    if (Failed(kName, ret = AddAttribute(block, element_name, attr_name, attr_type, value, &attr),
               "add attribute to element"))
        return ret;
    // Nothing takes the attribute off again when this step fails; it was already added by then.
    Failed(kName, ret = KalvorXMLAttrSetNamespaceMB(attr, ns_uri, prefix), "set namespace to attribute");
    return ret;
}
