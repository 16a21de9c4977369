// Salutor: a greeting service with one method, Hello. One request per run.
#include <kalvor/KalvorService.h>

#include "Salutor.wsdl.h"
#include "SalutorHandler.h"

int main() {
    KalvorService* service = nullptr;
    KalvorInitialize(nullptr);
    KalvorServiceCreateMB(&service, "Salutor", KALVOR_CONNECTION_TYPE, 0);
    KalvorServiceSetWSDL(service, kServiceWsdl);
    KalvorServiceRegisterMB(service, "Hello", SalutorHelloHandler, nullptr);
    KalvorServiceRun(service);
    KalvorServiceRelease(service);
    KalvorUltimate();
    return 0;
}
