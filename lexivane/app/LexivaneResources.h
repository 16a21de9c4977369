// Lexivane's menus, accelerators, strings, dialog templates, icon and
// version record.
#pragma once

#include <kwin/Resources.h>

const kwin::ResourceTable& LexivaneResources();
