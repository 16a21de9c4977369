/*
 * KalvorClient: SOAP 1.1 messages and the HTTP client transport.
 *
 * Every call returns an int result code: KALVOR_OK (0) on success, or one of
 * the KALVOR_E_* codes below. KalvorGetErrorString() turns any code into a
 * short English text. Handles are opaque; a call on a NULL handle or with a
 * NULL out-parameter returns KALVOR_E_NULL_ARGUMENT and changes nothing.
 *
 * Text ("MB" entry points) is in the process code page: the codeset of the
 * current LC_CTYPE locale, or UTF-8 when the locale is C/POSIX.
 *
 * No C++ exception leaves a call: running out of memory anywhere inside is
 * KALVOR_E_NO_MEMORY.
 *
 * Environment settings. These variables change the toolkit's default limits;
 * each is a whole number written in decimal digits alone:
 *   KALVOR_MAX_DOCUMENT_BYTES  largest document parsed (default 67108864,
 *                              64 MiB); KalvorEnvelopeCreateCharEncoding,
 *                              KalvorTransportInvoke and KalvorServiceRun
 *   KALVOR_CONNECT_TIMEOUT_MS  connect time-out of a transport, in ms
 *                              (default 10000); KalvorTransportInvoke
 *   KALVOR_TIMEOUT_MS          time-out of a whole exchange, in ms (default
 *                              120000); KalvorTransportInvoke
 *   KALVOR_MAX_RESPONSE_BYTES  largest response body a transport accepts
 *                              (default 67108864); KalvorTransportInvoke
 *   KALVOR_MAX_REQUEST_BYTES   largest request a service accepts (default
 *                              67108864); KalvorServiceRun (KalvorService.h)
 *   KALVOR_MAX_DOCUMENT_NODES  most nodes in a parsed document (default
 *                              KALVOR_MAX_DOCUMENT_BYTES / 32, at least
 *                              65536); wherever a document is parsed
 *   KALVOR_MAX_CPU_SECONDS, KALVOR_MAX_ADDRESS_SPACE_BYTES  a service
 *                              process's limits (KalvorService.h)
 * and these, read by KalvorTransportInvoke for what the program has not set
 * (KalvorTransportSetCAFile, ...), are texts:
 *   KALVOR_CA_FILE             PEM file of the CAs an https server must be
 *                              certified by (default: the system's store)
 *   KALVOR_CLIENT_CERT         PEM client certificate for https (mutual TLS)
 *   KALVOR_CLIENT_KEY          its PEM private key (default: in the
 *                              certificate's file); only with KALVOR_CLIENT_CERT
 *   KALVOR_HTTP_USER, KALVOR_HTTP_PASSWORD  HTTP Basic credentials, both or
 *                              neither; sent over https only
 * libcurl itself reads http_proxy, https_proxy (or HTTPS_PROXY), all_proxy
 * and no_proxy unless KalvorTransportSetProxy was called.
 * Times are from 1 to 2147483647 ms, sizes from 1 to SIZE_MAX bytes. A
 * variable that is set but empty, negative, not a number, 0 or too large is
 * never replaced by the default: the call that needs it fails with
 * KALVOR_E_BAD_SETTING, and KalvorGetLastErrorDetail() names the variable.
 * A limit the program sets itself (KalvorTransportSetTimeouts, ...) is used
 * instead of the variable. A text setting that is set but empty, or holds a
 * control character, is KALVOR_E_BAD_SETTING likewise; its detail names
 * the variable and never quotes the value.
 */
#ifndef KALVOR_CLIENT_H
#define KALVOR_CLIENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

#define KALVOR_OK 0
#define KALVOR_E_NO_VALUE 0x80001 /* element holds no value */
#define KALVOR_E_NULL_ARGUMENT 0x80002
#define KALVOR_E_NO_MEMORY 0x80003
#define KALVOR_E_UNKNOWN_TYPE 0x80004 /* type name not known */
#define KALVOR_E_VALUE_FORMAT 0x80005 /* text is not of the type */
#define KALVOR_E_VALUE_RANGE 0x80006  /* number does not fit */
#define KALVOR_E_ENCODING 0x80007     /* charset unknown or text not convertible */
#define KALVOR_E_MALFORMED_XML 0x80008
#define KALVOR_E_DOCTYPE_REFUSED 0x80009
#define KALVOR_E_DOCUMENT_TOO_LARGE 0x8000A
#define KALVOR_E_DOCUMENT_TOO_DEEP 0x8000B
#define KALVOR_E_NOT_ENVELOPE 0x8000C /* XML, but no SOAP 1.1 envelope */
#define KALVOR_E_NO_ELEMENT 0x8000D   /* named child or attribute absent */
#define KALVOR_E_INVALID_NAME 0x8000E /* not an XML name */
#define KALVOR_E_INVALID_ARGUMENT 0x8000F
#define KALVOR_E_BUFFER_TOO_SMALL 0x80010
#define KALVOR_E_UNSUPPORTED_VERSION 0x80011
#define KALVOR_E_BAD_SETTING 0x80012         /* an environment setting is not valid */
#define KALVOR_E_INTERNAL 0x80013            /* a fault inside the toolkit */
#define KALVOR_E_TOO_MANY_ATTRIBUTES 0x80014 /* over 256 on one start tag */
#define KALVOR_E_TOO_MANY_NAMESPACES 0x80015 /* over 256 declarations in scope */
#define KALVOR_E_TOO_MANY_NODES 0x80016      /* over KALVOR_MAX_DOCUMENT_NODES */

#define KALVOR_E_URL 0x80020     /* missing, or not http/https */
#define KALVOR_E_CONNECT 0x80021 /* peer unreachable */
#define KALVOR_E_TIMEOUT 0x80022
#define KALVOR_E_HTTP_STATUS 0x80023 /* answered, but not 200/500 with an envelope */
#define KALVOR_E_RESPONSE_TOO_LARGE 0x80024
#define KALVOR_E_EMPTY_RESPONSE 0x80025
#define KALVOR_E_TRANSPORT 0x80026             /* any other HTTP failure */
#define KALVOR_E_TRANSPORT_UNAVAILABLE 0x80027 /* HTTP library could not be loaded */
#define KALVOR_E_TLS_CERTIFICATE 0x80028       /* the server's certificate was refused */
#define KALVOR_E_TLS 0x80029                   /* TLS handshake failed for another reason */
#define KALVOR_E_TLS_FILE 0x8002A              /* CA, client certificate or key file unusable */

#define KALVOR_E_CONNECTION_TYPE 0x80030 /* not "stdio" or "cgi" */
#define KALVOR_E_REQUEST_READ 0x80031
#define KALVOR_E_NO_METHOD 0x80032
#define KALVOR_E_HANDLER_FAILED 0x80033
#define KALVOR_E_IO 0x80034
#define KALVOR_E_METHOD_NOT_ALLOWED 0x80035 /* HTTP method other than POST */
#define KALVOR_E_NOT_UNDERSTOOD 0x80036     /* a header entry that must be understood is not */

#define KALVOR_E_SEC_KEY 0x80040 /* key file unreadable or not a key */
#define KALVOR_E_SEC_ENCRYPT 0x80041
#define KALVOR_E_SEC_DECRYPT 0x80042
#define KALVOR_E_SEC_SIGN 0x80043
#define KALVOR_E_SEC_VERIFY 0x80044      /* signature absent, malformed or wrong */
#define KALVOR_E_SEC_ALGORITHM 0x80045   /* selector or algorithm not supported */
#define KALVOR_E_SEC_UNAVAILABLE 0x80046 /* crypto library could not be set up */

/* A short English text for any result code; never NULL, never freed. */
const char *KalvorGetErrorString(int code);

/* 1 when a failure with this code is better told by its detail than by
 * KalvorGetErrorString: a time-out (which limit ran out, how long it was)
 * and a refused certificate or unusable TLS file (why); 0 otherwise. The
 * sample programs print the detail in place of the code's text for these. */
int KalvorErrorDetailNamesCause(int code);

/* *detail is a text that details why the last call on this thread failed:
 * for a malformed document libxml2's message with its line and column, for
 * a transport the HTTP library's message, for a bad environment setting the
 * variable and what is wrong with it. "" when the last call succeeded or
 * has nothing to add. The text belongs to the toolkit and stays valid until
 * the next toolkit call on this thread; reading it (this call,
 * KalvorTransportGetLastErrorDetail, KalvorSecGetLastErrorDetail) does not
 * clear it. KALVOR_E_NULL_ARGUMENT when detail is NULL. */
int KalvorGetLastErrorDetail(const char **detail);

/* ---- SOAP 1.1 ------------------------------------------------------------ */

/* The namespace of the SOAP 1.1 Envelope, Header, Body and Fault elements;
 * envelopes of the toolkit bind it to the prefix "SOAP-ENV" unless told
 * otherwise. */
#define KALVOR_SOAP_ENVELOPE_NS "http://schemas.xmlsoap.org/soap/envelope/"

/* ---- Opaque handles ---------------------------------------------------- */

typedef struct KalvorEnvelope KalvorEnvelope;
typedef struct KalvorXMLElm KalvorXMLElm;
typedef KalvorXMLElm KalvorBlock; /* a block is an element */
typedef struct KalvorXMLAttr KalvorXMLAttr;
typedef struct KalvorString KalvorString;
typedef struct KalvorByteArray KalvorByteArray;
typedef struct KalvorTransport KalvorTransport;

/* ---- Library life ------------------------------------------------------ */

/* Call first, with NULL. The HTTP and crypto libraries are set up later,
 * on first use. Returns KALVOR_OK, or KALVOR_E_INVALID_ARGUMENT for a
 * non-NULL argument. */
int KalvorInitialize(const void *reserved);

/* Call last. Handles still alive stay valid; nothing is released for you. */
int KalvorUltimate(void);

/* ---- Strings ----------------------------------------------------------- */

/* A new empty string; release it with KalvorStringRelease. */
int KalvorStringCreate(KalvorString **out);

/* A new string holding text (NULL = empty). KALVOR_E_ENCODING when text is
 * not valid in the process code page, or holds a character XML cannot carry
 * (a control character other than tab, CR and LF; U+FFFE; U+FFFF). */
int KalvorStringCreateWithMB(const char *text, KalvorString **out);

/* Replaces the content (NULL = empty). */
int KalvorStringSetStringMB(KalvorString *s, const char *text);

/* Length in bytes of the text in the process code page, no terminator. */
int KalvorStringGetLengthMB(KalvorString *s, size_t *length);

/* Copies the text and a terminating NUL into buf. *length is the buffer's
 * usable length (without the NUL) on input, the text's length on output;
 * KALVOR_E_BUFFER_TOO_SMALL when the text is longer (buf untouched). */
int KalvorStringGetStringMB(KalvorString *s, size_t *length, char *buf);

/* Copies the text into a NUL-terminated block from alloc (malloc when NULL);
 * the caller frees it with the matching free. length may be NULL. */
int KalvorStringGetStringMBWithAllocator(KalvorString *s, void *(*alloc)(size_t), size_t *length,
                                         char **text);

/* *cmp is <0, 0 or >0 as s sorts before, equal to or after text. */
int KalvorStringCompareMB(KalvorString *s, const char *text, int *cmp);

/* A new string with the same content. */
int KalvorStringDuplicate(KalvorString *s, KalvorString **out);

int KalvorStringRelease(KalvorString *s);

/* ---- Byte arrays ------------------------------------------------------- */

int KalvorByteArrayCreate(KalvorByteArray **out);

/* Appends size bytes from data (data may be NULL only when size is 0). */
int KalvorByteArrayAppend(KalvorByteArray *b, const void *data, size_t size);

/* The bytes (not NUL-terminated; begin may be NULL when size is 0). They
 * stay valid until the next append or release. */
int KalvorByteArrayGetBeginSizeConst(KalvorByteArray *b, const void **begin, size_t *size);

int KalvorByteArrayRelease(KalvorByteArray *b);

/* ---- Envelopes --------------------------------------------------------- */

/* A new empty SOAP envelope with an empty Body. version "1.1" or NULL (other
 * versions: KALVOR_E_UNSUPPORTED_VERSION); prefix NULL = "SOAP-ENV". The
 * reference count starts at 1. */
int KalvorEnvelopeCreateMB(const char *version, const char *prefix, KalvorEnvelope **out);

/* Parses a SOAP envelope from bytes. Their encoding is a byte order mark's,
 * else charset's (NULL = none named), else an XML declaration's, else
 * UTF-8; KALVOR_E_ENCODING when it is unknown or the bytes are not text in
 * it (docs/toolkit.md, "Encodings"). DOCTYPEs and
 * entities are refused (KALVOR_E_DOCTYPE_REFUSED). Documents above 64 MiB
 * (KALVOR_MAX_DOCUMENT_BYTES) are KALVOR_E_DOCUMENT_TOO_LARGE, elements
 * nested deeper than 512 KALVOR_E_DOCUMENT_TOO_DEEP. Before the document is
 * parsed its markup is counted: a start tag with more than 256 attributes is
 * KALVOR_E_TOO_MANY_ATTRIBUTES, more than 256 namespace declarations in
 * scope at one element KALVOR_E_TOO_MANY_NAMESPACES, more nodes than
 * KALVOR_MAX_DOCUMENT_NODES (attributes count twice) KALVOR_E_TOO_MANY_NODES;
 * KalvorGetLastErrorDetail() says where. A document that is not
 * namespace-well-formed (an undeclared prefix) is KALVOR_E_MALFORMED_XML.
 * On KALVOR_E_MALFORMED_XML, KalvorGetLastErrorDetail() gives the parser's
 * message on its first fatal error, with its line and column. SOAP
 * encoding's multi-reference values are resolved: an element of the Body
 * holding nothing but href="#ID" gets the content and attributes of the
 * Body's element with id="ID" (an independent one moves there and leaves
 * the Body); a reference that leads back to itself, or to an id two elements
 * carry, is KALVOR_E_MALFORMED_XML, and the resolved document stays within
 * the limits above. */
int KalvorEnvelopeCreateCharEncoding(const char *charset, KalvorByteArray *bytes, KalvorEnvelope **out);

/* The same from the size bytes at bytes, which are read where they are:
 * the parser takes them a chunk at a time, never copying them whole, and
 * they need live only for the call. */
int KalvorEnvelopeCreateFromBytes(const char *charset, const void *bytes, size_t size, KalvorEnvelope **out);

/* Checks the size bytes at bytes as KalvorEnvelopeCreateFromBytes parses
 * them, with the same limits and errors, but builds no envelope: for a
 * program that passes a document on and needs to know only that it is one.
 * On KALVOR_OK *is_fault is 1 when the Body holds a Fault block, else 0. */
int KalvorEnvelopeCheckBytes(const char *charset, const void *bytes, size_t size, int *is_fault);

/* A new envelope whose Body holds one SOAP 1.1 Fault block: faultcode
 * "SOAP-ENV:" followed by faultcode (such as "Client" or "Server"),
 * faultstring, and faultactor when that is neither NULL nor "". The caller
 * releases it. KALVOR_E_INVALID_NAME when faultcode is not an XML name. */
int KalvorEnvelopeCreateFaultMB(const char *faultcode, const char *faultstring, const char *faultactor,
                                KalvorEnvelope **out);

/* Appends the envelope's text, with an XML declaration, in charset (NULL =
 * UTF-8) to bytes. A character of a text or an attribute value that the
 * charset does not hold as itself (Shift_JIS's "\" and "~" read back as
 * other characters) is written as a character reference. KALVOR_E_ENCODING
 * (bytes unchanged) for a charset that is not known, or that cannot hold
 * exactly a name, comment or namespace URI of the envelope: those cannot
 * be written as character references. */
int KalvorEnvelopeGetCharEncodingString(KalvorEnvelope *env, const char *charset, KalvorByteArray *bytes);

/* Appends a new block to the Body (resp. the Header, created before the Body
 * when missing). The block belongs to the envelope. */
int KalvorEnvelopeAddBodyBlockMB(KalvorEnvelope *env, const char *name, KalvorBlock **block);
int KalvorEnvelopeAddHeaderBlockMB(KalvorEnvelope *env, const char *name, KalvorBlock **block);

/* Appends to the Body (resp. the Header, created before the Body when
 * missing) a deep copy of source, an element or block of any envelope
 * (this one included), as KalvorXMLElmAppendCopy makes it. *block is the
 * new block, which belongs to env. */
int KalvorEnvelopeAddBodyBlockCopy(KalvorEnvelope *env, KalvorXMLElm *source, KalvorBlock **block);
int KalvorEnvelopeAddHeaderBlockCopy(KalvorEnvelope *env, KalvorXMLElm *source, KalvorBlock **block);

/* The first Body (resp. Header) block of that local name, or KALVOR_OK with
 * *block NULL when there is none. */
int KalvorEnvelopeGetBodyBlockMB(KalvorEnvelope *env, const char *name, KalvorBlock **block);
int KalvorEnvelopeGetHeaderBlockMB(KalvorEnvelope *env, const char *name, KalvorBlock **block);

/* Steps through the Body blocks: *block NULL in = the first; NULL out = no
 * more. */
int KalvorEnvelopeGetNextBodyBlock(KalvorEnvelope *env, KalvorBlock **block);

/* Reference counting: the envelope and all its element handles are freed
 * when the count drops to 0. */
int KalvorEnvelopeRetain(KalvorEnvelope *env);
int KalvorEnvelopeRelease(KalvorEnvelope *env);

/* ---- Elements and blocks ----------------------------------------------
 * Value types: "string" (value is KalvorString**: on set the string's text;
 * on get the text is stored into *value, a new string created when *value is
 * NULL), "int" (int*), "double" (double*), "boolean" (int*, 0 or 1) and
 * "float" (float*). A failed get leaves the value untouched;
 * KALVOR_E_NO_VALUE means the element holds no value. A "double" or "float"
 * numeral beyond the type's range reads as XML Schema 1.1 reads it: INF or
 * -INF above its largest magnitude, 0 or -0 below its smallest ("1e999",
 * "1e-400"); an "int" that does not fit is KALVOR_E_VALUE_RANGE. */

/* Puts the element in namespace uri with prefix (NULL = keep a prefix that
 * is already declared for uri, else a generated one). uri NULL or "" takes
 * the element out of any namespace. */
int KalvorXMLElmSetNamespaceMB(KalvorXMLElm *elm, const char *uri, const char *prefix);
int KalvorBlockSetNamespaceMB(KalvorBlock *block, const char *uri, const char *prefix);

/* *same is non-zero when the element's namespace URI equals uri (NULL or ""
 * = no namespace). */
int KalvorXMLElmIsSameNamespaceMB(KalvorXMLElm *elm, const char *uri, int *same);
int KalvorBlockIsSameNamespaceMB(KalvorBlock *block, const char *uri, int *same);

/* The element's namespace URI as a new string ("" when it has none; the
 * caller releases it). */
int KalvorXMLElmGetNamespaceMB(KalvorXMLElm *elm, KalvorString **uri);
int KalvorBlockGetNamespaceMB(KalvorBlock *block, KalvorString **uri);

/* The element's local name as a new string (caller releases). */
int KalvorXMLElmGetName(KalvorXMLElm *elm, KalvorString **name);
int KalvorBlockGetName(KalvorBlock *block, KalvorString **name);

/* Appends a new unqualified child element. */
int KalvorXMLElmAddChildMB(KalvorXMLElm *elm, const char *name, KalvorXMLElm **child);
int KalvorBlockAddChildMB(KalvorBlock *block, const char *name, KalvorXMLElm **child);

/* Appends to parent a deep copy of source, an element of any envelope (the
 * parent's own included): its name, namespace, attributes, text and child
 * elements. The copy stands on its own in its new place: the namespaces it
 * uses from source's ancestors, and the XML Schema prefix its xsi:type
 * values name, are declared on it where the new place does not declare
 * them already. *copy is the new element, which belongs to parent's
 * envelope; source is unchanged. */
int KalvorXMLElmAppendCopy(KalvorXMLElm *parent, KalvorXMLElm *source, KalvorXMLElm **copy);

/* The first child element of that local name, or KALVOR_OK and NULL. */
int KalvorXMLElmGetChildMB(KalvorXMLElm *elm, const char *name, KalvorXMLElm **child);
int KalvorBlockGetChildMB(KalvorBlock *block, const char *name, KalvorXMLElm **child);

/* Child elements in order: *child NULL in = the first; otherwise the next
 * element after *child (of any name); NULL out = none. */
int KalvorXMLElmGetNextChild(KalvorXMLElm *elm, KalvorXMLElm **child);

/* Sets or reads the element's own value. */
int KalvorXMLElmSetValueMB(KalvorXMLElm *elm, const char *type, const void *value);
int KalvorXMLElmGetValueMB(KalvorXMLElm *elm, const char *type, void *value);
int KalvorBlockSetValueMB(KalvorBlock *block, const char *type, const void *value);
int KalvorBlockGetValueMB(KalvorBlock *block, const char *type, void *value);

/* Set: the first child of that name, added when missing. Get: the first
 * child of that name; KALVOR_E_NO_ELEMENT when there is none. */
int KalvorXMLElmSetChildValueMB(KalvorXMLElm *elm, const char *name, const char *type, const void *value);
int KalvorXMLElmGetChildValueMB(KalvorXMLElm *elm, const char *name, const char *type, void *value);
int KalvorBlockSetChildValueMB(KalvorBlock *block, const char *name, const char *type, const void *value);
int KalvorBlockGetChildValueMB(KalvorBlock *block, const char *name, const char *type, void *value);

/* Adds an unqualified attribute with a typed value; *attr receives its
 * handle (attr must not be NULL). */
int KalvorXMLElmAddAttributeMB(KalvorXMLElm *elm, const char *name, const char *type, const void *value,
                               KalvorXMLAttr **attr);
int KalvorBlockAddAttributeMB(KalvorBlock *block, const char *name, const char *type, const void *value,
                              KalvorXMLAttr **attr);

/* The attribute of that local name (any namespace), or KALVOR_OK and NULL. */
int KalvorXMLElmGetAttributeMB(KalvorXMLElm *elm, const char *name, KalvorXMLAttr **attr);
int KalvorBlockGetAttributeMB(KalvorBlock *block, const char *name, KalvorXMLAttr **attr);

/* Sets the value of the attribute of that local name, adding it when absent. */
int KalvorXMLElmSetAttributeValueMB(KalvorXMLElm *elm, const char *name, const char *type, const void *value);

/* Puts the attribute in namespace uri with prefix (NULL = a declared or
 * generated one). */
int KalvorXMLAttrSetNamespaceMB(KalvorXMLAttr *attr, const char *uri, const char *prefix);

/* Reads the attribute's value as type. */
int KalvorXMLAttrGetValueMB(KalvorXMLAttr *attr, const char *type, void *value);

/* Appends the element's markup (start tag, content, end tag; no XML
 * declaration) in charset (NULL = UTF-8) to bytes. The markup stands on its
 * own: namespaces declared on ancestors that it uses are declared on it.
 * KALVOR_E_ENCODING as for KalvorEnvelopeGetCharEncodingString. */
int KalvorXMLElmGetCharEncodingString(KalvorXMLElm *elm, const char *charset, KalvorByteArray *bytes);

/* ---- HTTP transport ---------------------------------------------------- */

/* A new transport: no URL, no SOAPAction, charset UTF-8, connect time-out
 * 10 s, overall time-out 120 s, responses up to 64 MiB. The environment
 * variables KALVOR_CONNECT_TIMEOUT_MS, KALVOR_TIMEOUT_MS and
 * KALVOR_MAX_RESPONSE_BYTES change those defaults; they are read by
 * KalvorTransportInvoke, for the limits the program has not set. */
int KalvorTransportCreate(KalvorTransport **out);

/* The endpoint: an http:// or https:// URL (else KALVOR_E_URL); an http://
 * URL may not hold user information (credentials go over https only). */
int KalvorTransportSetURL(KalvorTransport *t, const char *url);

/* The SOAPAction header's value, sent quoted once; NULL = sent empty (""). */
int KalvorTransportSetSOAPAction(KalvorTransport *t, const char *action);

/* The request's encoding (NULL = UTF-8), also named in Content-Type. */
int KalvorTransportSetCharset(KalvorTransport *t, const char *charset);

/* Time-outs in milliseconds (0 = keep the current one). */
int KalvorTransportSetTimeouts(KalvorTransport *t, long connect_ms, long total_ms);

/* Largest response body accepted, in bytes; KALVOR_E_INVALID_ARGUMENT for
 * 0. */
int KalvorTransportSetMaxResponseSize(KalvorTransport *t, size_t bytes);

/* The CAs an https server's certificate must chain to: a PEM file of one or
 * more certificates, used instead of the system's store. NULL = as
 * KALVOR_CA_FILE says (the system's store when it is unset); "" = the
 * system's store whatever the environment says. The server's certificate
 * and host name are always verified. The file is read by
 * KalvorTransportInvoke (KALVOR_E_TLS_FILE when it cannot be).
 * KALVOR_E_INVALID_ARGUMENT for a path holding a control character. */
int KalvorTransportSetCAFile(KalvorTransport *t, const char *path);

/* A client certificate for https servers that ask for one (mutual TLS):
 * PEM files of the certificate and of its unencrypted private key (key_path
 * NULL = the key is in cert_path's file). cert_path NULL = as
 * KALVOR_CLIENT_CERT and KALVOR_CLIENT_KEY say; "" = none whatever the
 * environment says. KALVOR_E_INVALID_ARGUMENT for a key without a
 * certificate or a path holding a control character. */
int KalvorTransportSetClientCertificate(KalvorTransport *t, const char *cert_path, const char *key_path);

/* HTTP Basic credentials, sent with every request to an https URL and never
 * over plain http (a 401 answer's detail then says so). user NULL (and
 * password NULL) = as KALVOR_HTTP_USER and KALVOR_HTTP_PASSWORD say; "" =
 * none whatever the environment says. The toolkit keeps a copy of the
 * password until it is replaced or the transport released, never in a
 * detail.
 * KALVOR_E_INVALID_ARGUMENT for a user name holding a colon or a control
 * character, a password holding a control character, or a user without a
 * password. */
int KalvorTransportSetBasicAuth(KalvorTransport *t, const char *user, const char *password);

/* The proxy to go through: a URL such as "http://proxy:3128" (credentials
 * may be in it: "http://user:password@proxy:3128"); https URLs go through
 * it in a CONNECT tunnel and are verified end to end. NULL = as libcurl
 * reads http_proxy, https_proxy, all_proxy and no_proxy; "" = no proxy,
 * whatever they say. KALVOR_E_INVALID_ARGUMENT for a URL holding a space or
 * a control character. */
int KalvorTransportSetProxy(KalvorTransport *t, const char *proxy_url);

/* POSTs the request and parses the answer. HTTP 200, and HTTP 500 holding
 * an envelope (a Fault), are answers: on KALVOR_OK the caller owns
 * *response, which outlives the transport. On failure the detail is also
 * KalvorGetLastErrorDetail()'s. KALVOR_E_BAD_SETTING, before anything is
 * sent, when an environment setting it needs is not valid. Over https:
 * KALVOR_E_TLS_CERTIFICATE when the server's certificate is refused, the
 * detail naming the reason ("the server's certificate is refused:
 * self-signed certificate", "... certificate has expired", "... host name
 * mismatch (...)"); KALVOR_E_TLS when the handshake fails otherwise;
 * KALVOR_E_TLS_FILE when the CA file, client certificate or key cannot be
 * read or used. A 401 answer is KALVOR_E_HTTP_STATUS with a detail that
 * says whether credentials or a client certificate were sent. */
int KalvorTransportInvoke(KalvorTransport *t, KalvorEnvelope *request, KalvorEnvelope **response);

/* POSTs the size bytes at body as they are (body may be NULL only when
 * size is 0), with the Content-Type charset KalvorTransportSetCharset
 * names: they must be written in it. On KALVOR_OK the caller owns *answer,
 * the answer's body as it came, unparsed; *is_fault is 1 when its Body
 * holds a Fault, else 0. The answer is checked as KalvorTransportInvoke
 * parses it (KalvorEnvelopeCheckBytes, with the charset
 * KalvorTransportGetAnswerCharset gives) and the same statuses, limits,
 * settings and failures apply, with the same codes and details; only no
 * tree is built. */
int KalvorTransportInvokeBytes(KalvorTransport *t, const void *body, size_t size, KalvorByteArray **answer,
                               int *is_fault);

/* The HTTP status of the last exchange (0 when none was received). */
int KalvorTransportGetHTTPStatus(KalvorTransport *t, long *status);

/* The charset the last answer's Content-Type named ("ISO-8859-1", as the
 * server wrote it), "" when it named none (the XML declaration then says,
 * UTF-8 without one) or no answer was taken. Valid until the next call on
 * t. */
int KalvorTransportGetAnswerCharset(KalvorTransport *t, const char **charset);

/* A text that details the last failure (for example the HTTP library's own
 * message); "" when there was none. Valid until the next call on t. */
int KalvorTransportGetLastErrorDetail(KalvorTransport *t, const char **detail);

int KalvorTransportRelease(KalvorTransport *t);

#ifdef __cplusplus
}
#endif

#endif /* KALVOR_CLIENT_H */
