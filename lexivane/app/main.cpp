// Lexivane: looks words up in a remote dictionary web service.
#include <kwin/GtkBackend.h>

#include "LexivaneApp.h"

CLexivaneApp theApp;

int main(int argc, char** argv) {
    auto backend = kwin::MakeGtkBackend(argc, argv);
    if (!backend) return 1;
    return kwin::RunApplication(theApp, *backend, argc, argv);
}
