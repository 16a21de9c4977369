// VolleonService: the echo service that VolleonClient measures against.
// One request per run, over the connection this build was made for.
#include <kalvor/KalvorService.h>

#include "VolleonHandler.h"
#include "VolleonService.wsdl.h"

int main() {
    KalvorService* service = nullptr;
    KalvorInitialize(nullptr);
    KalvorServiceCreateMB(&service, "VolleonService", KALVOR_CONNECTION_TYPE, 0);
    KalvorServiceSetWSDL(service, kServiceWsdl);
    KalvorServiceRegisterMB(service, "Volleon", VolleonHandler, nullptr);
    KalvorServiceRun(service);
    KalvorServiceRelease(service);
    KalvorUltimate();
    return 0;
}
