// Telnet through libtelnet: the option offers a BBS server makes, the answers it keeps, and the
// NVT rules for line ends in both directions.
#include "codec/telnet_codec.h"

#include <libtelnet.h>

#include <cctype>

namespace karvel::host {

namespace {

// What we agree to: we echo and suppress go-ahead ourselves and would like 8-bit both ways; the
// client may tell us its terminal type and window size. Everything else is refused by libtelnet.
const telnet_telopt_t serverOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(TelnetRole role) {
    // libtelnet's proxy mode decodes everything and replies to nothing.
    const bool passive = role == TelnetRole::Passive;
    telnet_ = telnet_init(serverOptions, &TelnetCodec::onEvent, passive ? TELNET_FLAG_PROXY : 0, this);
    binaryOut_ = passive;
    passive_ = passive;
}

TelnetCodec::~TelnetCodec() {
    if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::start() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

void TelnetCodec::receive(std::string_view wire, std::string& keys) {
    if (wire.empty()) return;
    // Plain text never holds 0xFF (UTF-8 cannot, and keys are ASCII): its presence is telnet.
    if (wire.find('\xFF') != std::string_view::npos) {
        telnetSeen_ = true;
        raw_ = false;
    }
    keys_ = &keys;
    telnet_recv(telnet_, wire.data(), wire.size());
    keys_ = nullptr;
}

void TelnetCodec::data(std::string_view bytes) {
    if (keys_ == nullptr) return;
    for (char c : bytes) {
        if (afterCr_ && (c == '\n' || c == '\0')) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        // Enter is CR to the game, whichever line end the client uses.
        keys_->push_back(c == '\n' ? '\r' : c);
    }
}

void TelnetCodec::send(std::string_view bytes) {
    if (raw_) {
        output_.append(bytes);
        return;
    }
    if (binaryOut_) {
        telnet_send(telnet_, bytes.data(), bytes.size());
        return;
    }
    // NVT: a CR that is not the start of CR LF must be sent as CR NUL.
    std::string nvt;
    nvt.reserve(bytes.size() + 4);
    for (char c : bytes) {
        if (outAfterCr_ && c != '\n') nvt.push_back('\0');
        outAfterCr_ = c == '\r';
        nvt.push_back(c);
    }
    telnet_send(telnet_, nvt.data(), nvt.size());
}

std::string TelnetCodec::takeOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

void TelnetCodec::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->handle(*event);
}

void TelnetCodec::handle(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            data({event.data.buffer, event.data.size});
            break;
        case TELNET_EV_SEND:
            output_.append(event.data.buffer, event.data.size);
            break;
        case TELNET_EV_DO:
            if (event.neg.telopt == TELNET_TELOPT_ECHO) echoing_ = true;
            if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
            break;
        case TELNET_EV_DONT:
            if (event.neg.telopt == TELNET_TELOPT_ECHO) echoing_ = false;
            if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
            break;
        case TELNET_EV_WILL:
            if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = true;
            if (event.neg.telopt == TELNET_TELOPT_TTYPE && !ttypeAsked_ && !passive_) {
                ttypeAsked_ = true;
                telnet_ttype_send(telnet_);
            }
            break;
        case TELNET_EV_WONT:
            if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = false;
            if (event.neg.telopt == TELNET_TELOPT_TTYPE) ttypeRefused_ = true;
            break;
        case TELNET_EV_TTYPE:
            if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name != nullptr && !ttypeKnown_) {
                terminalType_.clear();
                for (const char* p = event.ttype.name; *p != '\0' && terminalType_.size() < 40; ++p)
                    terminalType_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
                ttypeKnown_ = true;
            }
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(event.sub.buffer);
                columns_ = b[0] << 8 | b[1];
                rows_ = b[2] << 8 | b[3];
            }
            break;
        case TELNET_EV_WARNING:
        case TELNET_EV_ERROR:
            ++protocolErrors_;
            break;
        default:  // IAC commands (NOP, AYT, BREAK...), ZMP, ENVIRON, MSSP: nothing for the game
            break;
    }
}

}  // namespace karvel::host
