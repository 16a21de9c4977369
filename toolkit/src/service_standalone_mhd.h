// libmicrohttpd, loaded on first use (loader/lazy_library.h), for the
// "standalone" connection: the cgi and FastCGI builds of a service start
// without it and the GnuTLS it brings (a dozen libraries more). Only the
// functions the standalone server calls are looked up; <microhttpd.h> is
// included for its types and constants alone.
#pragma once

#include <microhttpd.h>

namespace kalvor {

struct MhdApi {
    MHD_Daemon* (*start_daemon)(unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback apc,
                                void* apc_cls, MHD_AccessHandlerCallback dh, void* dh_cls, ...);
    void (*stop_daemon)(MHD_Daemon* daemon);
    const MHD_DaemonInfo* (*get_daemon_info)(MHD_Daemon* daemon, MHD_DaemonInfoType info_type, ...);
    MHD_Result (*get_timeout)(MHD_Daemon* daemon, MHD_UNSIGNED_LONG_LONG* timeout);
    MHD_Result (*run)(MHD_Daemon* daemon);
    MHD_Result (*add_connection)(MHD_Daemon* daemon, MHD_socket client_socket, const sockaddr* addr,
                                 socklen_t addrlen);
    const char* (*lookup_connection_value)(MHD_Connection* connection, MHD_ValueKind kind, const char* key);
    int (*get_connection_values)(MHD_Connection* connection, MHD_ValueKind kind,
                                 MHD_KeyValueIterator iterator, void* iterator_cls);
    const MHD_ConnectionInfo* (*get_connection_info)(MHD_Connection* connection,
                                                     MHD_ConnectionInfoType info_type, ...);
    MHD_Response* (*create_response_from_buffer_with_free_callback_cls)(size_t size, void* buffer,
                                                                        MHD_ContentReaderFreeCallback crfc,
                                                                        void* crfc_cls);
    MHD_Result (*add_response_header)(MHD_Response* response, const char* header, const char* content);
    MHD_Result (*queue_response)(MHD_Connection* connection, unsigned int status_code,
                                 MHD_Response* response);
    void (*destroy_response)(MHD_Response* response);
    MHD_Result (*is_feature_supported)(MHD_FEATURE feature);
};

// The loaded library, or nullptr when it cannot be loaded; then *why (when
// given) says what went wrong. The first call does the work, once.
const MhdApi* mhd_api(const char** why = nullptr);

}  // namespace kalvor
