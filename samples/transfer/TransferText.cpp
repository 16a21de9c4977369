/*
 * Both functions turn text into a KalvorString, hand it to the element as a "string" value and
 * release it whether or not that worked, returning the first code that is not 0.
 */
#include "TransferText.h"

int SetStringValue(KalvorXMLElm* elm, const char* text) {
    KalvorString* value = NULL;
    int ret = KalvorStringCreateWithMB(text, &value);
    if (ret == 0) ret = KalvorXMLElmSetValueMB(elm, "string", &value);
    if (value) KalvorStringRelease(value);
    return ret;
}

int AddStringAttribute(KalvorXMLElm* elm, const char* name, const char* text) {
    KalvorString* value = NULL;
    KalvorXMLAttr* attr = NULL;
    int ret = KalvorStringCreateWithMB(text, &value);
    if (ret == 0) ret = KalvorXMLElmAddAttributeMB(elm, name, "string", &value, &attr);
    if (value) KalvorStringRelease(value);
    return ret;
}
