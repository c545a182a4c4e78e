// libssh, loaded the first time karvel calls it. libssh brings libcrypto, the Kerberos libraries
// and their own dependencies, eleven shared objects in all, and mapping and relocating them at
// every start took about as long as the rest of karvel's start-up together; only the SSH listener
// and the caller-key and host-key code need them. So karvel does not link libssh: each libssh
// function it calls is defined here, with the prototype of libssh's own header (the compiler
// refuses any that differs), and forwards to the real one, found once through dlopen and dlsym.
// A libssh function used anywhere in karvel needs its line here; without it the link fails and
// names the function.
#include <dlfcn.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <stdexcept>
#include <string>

namespace {

// The library's name by its ABI version, the one the headers above describe.
constexpr const char* libraryName = "libssh.so.4";

void* librarySymbol(const char* name) {
    // Local, so that nothing else in the process binds to it by accident; loaded once.
    static void* const library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error(std::string("cannot load ") + libraryName + ": " + dlerror());
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) throw std::runtime_error(std::string(libraryName) + " has no " + name);
    return symbol;
}

}  // namespace

// Defines `name` with these parameters, calling the library's own `name` with these arguments.
#define KARVEL_SSH_FORWARD(result, name, parameters, arguments)                           \
    extern "C" result name parameters {                                                   \
        static const auto real = reinterpret_cast<decltype(&name)>(librarySymbol(#name)); \
        return real arguments;                                                            \
    }

KARVEL_SSH_FORWARD(ssh_session, ssh_new, (void), ())
KARVEL_SSH_FORWARD(void, ssh_free, (ssh_session session), (session))
KARVEL_SSH_FORWARD(int, ssh_options_set, (ssh_session session, enum ssh_options_e type, const void* value),
                   (session, type, value))
KARVEL_SSH_FORWARD(void, ssh_disconnect, (ssh_session session), (session))
KARVEL_SSH_FORWARD(const char*, ssh_get_error, (void* error), (error))
KARVEL_SSH_FORWARD(socket_t, ssh_get_fd, (ssh_session session), (session))
KARVEL_SSH_FORWARD(int, ssh_is_connected, (ssh_session session), (session))
KARVEL_SSH_FORWARD(void, ssh_set_blocking, (ssh_session session, int blocking), (session, blocking))
KARVEL_SSH_FORWARD(int, ssh_blocking_flush, (ssh_session session, int timeout), (session, timeout))
KARVEL_SSH_FORWARD(int, ssh_session_set_disconnect_message, (ssh_session session, const char* message),
                   (session, message))

KARVEL_SSH_FORWARD(ssh_bind, ssh_bind_new, (void), ())
KARVEL_SSH_FORWARD(void, ssh_bind_free, (ssh_bind ssh_bind_o), (ssh_bind_o))
KARVEL_SSH_FORWARD(int, ssh_bind_options_set,
                   (ssh_bind sshbind, enum ssh_bind_options_e type, const void* value),
                   (sshbind, type, value))
KARVEL_SSH_FORWARD(int, ssh_bind_accept_fd, (ssh_bind ssh_bind_o, ssh_session session, socket_t fd),
                   (ssh_bind_o, session, fd))
KARVEL_SSH_FORWARD(int, ssh_handle_key_exchange, (ssh_session session), (session))
KARVEL_SSH_FORWARD(void, ssh_set_auth_methods, (ssh_session session, int auth_methods),
                   (session, auth_methods))
KARVEL_SSH_FORWARD(int, ssh_set_server_callbacks, (ssh_session session, ssh_server_callbacks cb),
                   (session, cb))
KARVEL_SSH_FORWARD(void, ssh_set_message_callback,
                   (ssh_session session, int (*ssh_bind_message_callback)(ssh_session, ssh_message, void*),
                    void* data),
                   (session, ssh_bind_message_callback, data))
KARVEL_SSH_FORWARD(int, ssh_message_type, (ssh_message msg), (msg))
KARVEL_SSH_FORWARD(int, ssh_message_subtype, (ssh_message msg), (msg))

KARVEL_SSH_FORWARD(ssh_event, ssh_event_new, (void), ())
KARVEL_SSH_FORWARD(void, ssh_event_free, (ssh_event event), (event))
KARVEL_SSH_FORWARD(int, ssh_event_add_session, (ssh_event event, ssh_session session), (event, session))
KARVEL_SSH_FORWARD(int, ssh_event_remove_session, (ssh_event event, ssh_session session), (event, session))
KARVEL_SSH_FORWARD(int, ssh_event_dopoll, (ssh_event event, int timeout), (event, timeout))

KARVEL_SSH_FORWARD(ssh_channel, ssh_channel_new, (ssh_session session), (session))
KARVEL_SSH_FORWARD(int, ssh_set_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb),
                   (channel, cb))
KARVEL_SSH_FORWARD(int, ssh_channel_is_open, (ssh_channel channel), (channel))
KARVEL_SSH_FORWARD(int, ssh_channel_close, (ssh_channel channel), (channel))
KARVEL_SSH_FORWARD(int, ssh_channel_send_eof, (ssh_channel channel), (channel))
KARVEL_SSH_FORWARD(int, ssh_channel_write, (ssh_channel channel, const void* data, uint32_t len),
                   (channel, data, len))
KARVEL_SSH_FORWARD(int, ssh_channel_write_stderr, (ssh_channel channel, const void* data, uint32_t len),
                   (channel, data, len))
KARVEL_SSH_FORWARD(int, ssh_channel_request_send_exit_status, (ssh_channel channel, int exit_status),
                   (channel, exit_status))

KARVEL_SSH_FORWARD(void, ssh_key_free, (ssh_key key), (key))
KARVEL_SSH_FORWARD(enum ssh_keytypes_e, ssh_key_type, (const ssh_key key), (key))
KARVEL_SSH_FORWARD(enum ssh_keytypes_e, ssh_key_type_from_name, (const char* name), (name))
KARVEL_SSH_FORWARD(const char*, ssh_key_type_to_char, (enum ssh_keytypes_e type), (type))
KARVEL_SSH_FORWARD(int, ssh_pki_generate, (enum ssh_keytypes_e type, int parameter, ssh_key* pkey),
                   (type, parameter, pkey))
KARVEL_SSH_FORWARD(int, ssh_pki_import_privkey_base64,
                   (const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn, void* auth_data,
                    ssh_key* pkey),
                   (b64_key, passphrase, auth_fn, auth_data, pkey))
KARVEL_SSH_FORWARD(int, ssh_pki_export_privkey_base64,
                   (const ssh_key privkey, const char* passphrase, ssh_auth_callback auth_fn, void* auth_data,
                    char** b64_key),
                   (privkey, passphrase, auth_fn, auth_data, b64_key))
KARVEL_SSH_FORWARD(int, ssh_pki_import_pubkey_base64,
                   (const char* b64_key, enum ssh_keytypes_e type, ssh_key* pkey), (b64_key, type, pkey))
KARVEL_SSH_FORWARD(int, ssh_pki_export_pubkey_base64, (const ssh_key key, char** b64_key), (key, b64_key))
KARVEL_SSH_FORWARD(int, ssh_get_publickey_hash,
                   (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char** hash, size_t* hlen),
                   (key, type, hash, hlen))
KARVEL_SSH_FORWARD(char*, ssh_get_fingerprint_hash,
                   (enum ssh_publickey_hash_type type, unsigned char* hash, size_t len), (type, hash, len))
KARVEL_SSH_FORWARD(void, ssh_clean_pubkey_hash, (unsigned char** hash), (hash))
KARVEL_SSH_FORWARD(void, ssh_string_free_char, (char* s), (s))
