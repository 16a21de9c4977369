// The application object.
#pragma once

#include <kwin/App.h>

// OnAppAbout is reached through the command bound in the constructor.
class CLexivaneApp : public CWinApp {
public:
    CLexivaneApp();
    bool InitInstance() override;

private:
    void OnAppAbout();
};
