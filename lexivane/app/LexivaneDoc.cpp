#include "LexivaneDoc.h"

bool CLexivaneDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

// Nothing to store or to load: saving writes an empty file, opening reads
// nothing.
void CLexivaneDoc::Serialize(kwin::Archive&) {}
