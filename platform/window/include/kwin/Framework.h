// The whole window layer.
#pragma once

#include <kwin/App.h>
#include <kwin/Bars.h>
#include <kwin/Controls.h>
#include <kwin/Dialog.h>
#include <kwin/DocView.h>
#include <kwin/Frame.h>
#include <kwin/Resources.h>
#include <kwin/StandardIds.h>
#include <kwin/Window.h>
