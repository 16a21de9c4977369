// The document: holds nothing, and is never modified.
#pragma once

#include <kwin/DocView.h>

class CLexivaneDoc : public CDocument {
public:
    bool OnNewDocument() override;
    void Serialize(kwin::Archive& archive) override;
};
