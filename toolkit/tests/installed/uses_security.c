/* A C program of one's own on the installed security library: it must
   compile and link with pkg-config's kalvor-security alone, and set up
   xmlsec and OpenSSL when run. A key file that is not there is a key error
   with a detail that names it. */
#include <kalvor/KalvorSecurity.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    KalvorEnvelope *env = NULL;
    const char *detail = NULL;
    int rc;
    KalvorInitialize(NULL);
    if (KalvorEnvelopeCreateMB(NULL, NULL, &env) != KALVOR_OK) return 2;
    rc = KalvorSecEncWithFile(env, "/nonexistent/kalvor-test.pem");
    KalvorSecGetLastErrorDetail(&detail);
    printf("%s: %s\n", KalvorGetErrorString(rc), detail);
    KalvorEnvelopeRelease(env);
    KalvorUltimate();
    return rc == KALVOR_E_SEC_KEY && strstr(detail, "kalvor-test.pem") ? 0 : 1;
}
