/*
 * KalvorService: runs one request of a SOAP service program.
 *
 * A service registers a handler per method (the local name of the request's
 * body block), then KalvorServiceRun reads one request from the connection,
 * calls the matching handler and writes the envelope it built.
 */
#ifndef KALVOR_SERVICE_H
#define KALVOR_SERVICE_H

#include <kalvor/KalvorClient.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KalvorService KalvorService;

/* A handler builds the whole response envelope into *response (an answer or
 * a Fault body block) and returns 0; non-zero means no envelope was built.
 * data is the pointer given at registration. */
typedef int (*KalvorServiceHandler)(KalvorEnvelope *request, KalvorEnvelope **response, void *data);

/* A new service named name. connection is "stdio" (request on standard
 * input to end of file, response on standard output), "cgi" (CGI/1.1, POST
 * only), "fastcgi" (a persistent process under a web server's FastCGI
 * module: KalvorServiceRun answers request after request, each as "cgi"
 * would, until the web server closes the connection; started as a CGI
 * program, it answers that one request) or "standalone" (the service is an
 * HTTP/1.1 server of its own, on KALVOR_STANDALONE_PORT: KalvorServiceRun
 * answers request after request, each as "cgi" would, in worker processes
 * of one thread each, until SIGTERM or SIGINT; libmicrohttpd is loaded
 * then). flags must be 0. KALVOR_E_CONNECTION_TYPE for any other type. */
int KalvorServiceCreateMB(KalvorService **out, const char *name, const char *connection, int flags);

/* Binds a handler to a method name; a later registration of the same name
 * replaces the earlier one. */
int KalvorServiceRegisterMB(KalvorService *service, const char *method, KalvorServiceHandler handler,
                            void *data);

/* Declares a header entry the service understands: the element local_name
 * in the namespace ns (NULL or "" = none). A request whose Header holds an
 * entry for this receiver with SOAP-ENV:mustUnderstand="1" (or "true") that
 * no declaration names is answered by KalvorServiceRun with a
 * SOAP-ENV:MustUnderstand fault (SOAP 1.1 section 4.2.3) before any handler
 * runs. An entry is for this receiver when it has no SOAP-ENV:actor or the
 * actor http://schemas.xmlsoap.org/soap/actor/next; others are not looked
 * at. A service understands no entry until it declares one.
 * KALVOR_E_INVALID_NAME when local_name is not an XML name. */
int KalvorServiceAddUnderstoodHeader(KalvorService *service, const char *ns, const char *local_name);

/* Checks the Header of request as KalvorServiceRun does, for a program that
 * reads its requests itself (a server that relays calls, say): KALVOR_OK
 * when every entry for this receiver that must be understood is declared
 * with KalvorServiceAddUnderstoodHeader, else KALVOR_E_NOT_UNDERSTOOD with
 * the faultstring of the MustUnderstand fault to answer as
 * KalvorGetLastErrorDetail()'s detail. relaying non-zero: the program
 * passes the call on to its ultimate receiver, to which the entries
 * without an actor belong, so only those for the next actor are checked. */
int KalvorServiceCheckHeaders(KalvorService *service, KalvorEnvelope *request, int relaying);

/* Reads one request, calls the handler of the first body block that has
 * one, and writes its response. A header entry it does not understand is
 * answered with a MustUnderstand fault (KALVOR_E_NOT_UNDERSTOOD; see
 * KalvorServiceAddUnderstoodHeader); an unreadable request, no matching
 * method, a failing handler or one that leaves no response with a SOAP
 * Fault (Client or Server); each is reported by the result code, with the
 * faultstring as KalvorGetLastErrorDetail()'s detail. A size setting of the
 * environment that is not valid (KALVOR_MAX_REQUEST_BYTES,
 * KALVOR_MAX_DOCUMENT_BYTES; see KalvorClient.h) is answered with a Server
 * fault that does not name it, and KALVOR_E_BAD_SETTING with a detail that
 * does. Being meant for a process that answers one request, it keeps freed
 * memory in the process for reuse (mallopt) instead of handing it back at
 * once, and it lowers the process's limits before reading: CPU time to
 * KALVOR_MAX_CPU_SECONDS (default 30; when it runs out before the answer is
 * being written, the process answers the Server fault "The service ran out
 * of CPU time" and exits with status 1) and address space to
 * KALVOR_MAX_ADDRESS_SPACE_BYTES (default 2 GiB; not under AddressSanitizer),
 * so that memory runs out as a Server fault. With "fastcgi" and
 * "standalone" the CPU time is each request's budget (a CPU-time timer)
 * instead, and a request out of it ends the process after its fault (a
 * worker that ends so, or crashes, is replaced at once). With "standalone"
 * it returns in each worker when that worker is asked to stop: KALVOR_OK,
 * or the code of a server that cannot start (KALVOR_E_BAD_SETTING for a
 * setting of the standalone server that is not valid, KALVOR_E_IO when it
 * cannot listen, KALVOR_E_TLS_FILE, KALVOR_E_TRANSPORT_UNAVAILABLE without
 * libmicrohttpd), said in one line on standard error; the process it was
 * called in supervises the workers and exits with them. */
int KalvorServiceRun(KalvorService *service);

/* Largest request accepted, in bytes (default 64 MiB; the environment
 * variable KALVOR_MAX_REQUEST_BYTES, read by KalvorServiceRun, changes the
 * default). KALVOR_E_INVALID_ARGUMENT for 0. */
int KalvorServiceSetMaxRequestSize(KalvorService *service, size_t bytes);

/* The WSDL 1.1 document that describes the service (an XML document whose
 * own declaration names its encoding; copied). With the "cgi" connection
 * (and those that answer as it does) a GET whose query string is "wsdl" (in
 * any case) is answered with it, the
 * location of every soap:address set to the URL the request came to; every
 * other GET is still refused with 405, as is that one while the service has
 * no WSDL. KALVOR_E_MALFORMED_XML for text that is not well-formed XML,
 * KALVOR_E_DOCTYPE_REFUSED for one with a DOCTYPE, KALVOR_E_NO_ELEMENT for
 * a document without a soap:address element; the service then keeps the
 * WSDL it had. NULL removes it. */
int KalvorServiceSetWSDL(KalvorService *service, const char *wsdl);

int KalvorServiceRelease(KalvorService *service);

#ifdef __cplusplus
}
#endif

#endif /* KALVOR_SERVICE_H */
