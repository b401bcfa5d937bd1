/*
 * Checks a login and password against the system's PAM stack and sorts the outcome into accepted,
 * refused or unavailable. PamAuthenticate opens a PAM handle, and the modules then call back into
 * Converse for whatever they prompt for. Converse answers from the login and password that travel
 * through PAM as an opaque pointer, so nothing is asked interactively.
 */
#include "accounts/pam.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ravex::accounts {

namespace {

struct Conversation {
    std::string_view login;
    std::string_view password;
};

// A copy in memory PAM frees: the module that asked takes it over.
char* Copy(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
    }
    return out;
}

int Converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    // Zeroed memory, since PAM expects resp_retcode to be 0 in each reply.
    auto* replies = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                replies[i].resp = Copy(conversation->password);
                break;
            case PAM_PROMPT_ECHO_ON:  // a module that asks the user name again
                replies[i].resp = Copy(conversation->login);
                break;
            default:  // PAM_ERROR_MSG, PAM_TEXT_INFO: nobody to show them to
                replies[i].resp = Copy("");
                break;
        }
        // On an error return PAM takes over no replies, so those already filled, 0 to i-1, are
        // wiped and freed here; they may hold the password.
        if (replies[i].resp == nullptr) {
            for (int j = 0; j < i; ++j) {
                explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                std::free(replies[j].resp);
            }
            std::free(replies);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

}  // namespace

PamResult PamAuthenticate(std::string_view login, std::string_view password, const char* service) {
    // PAM takes C strings, which end at the first NUL: "bob\0x" would be checked as "bob".
    if (login.empty() || login.find('\0') != std::string_view::npos ||
        password.find('\0') != std::string_view::npos)
        return {PamVerdict::Refused, {}};
    // Holds views, and PAM keeps a pointer to it: it must live until pam_end.
    Conversation conversation{login, password};
    const pam_conv conv{Converse, &conversation};
    pam_handle_t* handle = nullptr;
    const std::string user(login);
    int rc = pam_start(service, user.c_str(), &conv, &handle);
    if (rc != PAM_SUCCESS) {
        PamResult failed{PamVerdict::Unavailable, handle != nullptr ? pam_strerror(handle, rc) : "pam_start"};
        if (handle != nullptr)
            pam_end(handle, rc);
        return failed;
    }
    // The account check runs only after a good password; rc then holds whichever step decided.
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    PamResult result;
    switch (rc) {
        case PAM_SUCCESS:
            result.verdict = PamVerdict::Accepted;
            break;
        case PAM_AUTH_ERR:
        case PAM_USER_UNKNOWN:
        case PAM_MAXTRIES:
        case PAM_CRED_INSUFFICIENT:
        case PAM_ACCT_EXPIRED:
        case PAM_NEW_AUTHTOK_REQD:
        case PAM_PERM_DENIED:
            result.verdict = PamVerdict::Refused;
            break;
        // Anything not plainly a refusal, such as PAM_AUTHINFO_UNAVAIL, lands here, so a broken
        // setup isn't reported as a wrong password.
        default:
            result.verdict = PamVerdict::Unavailable;
            result.detail = pam_strerror(handle, rc);
            break;
    }
    // The password the module kept as the authentication token: PAM wipes
    // the old value when it is replaced.
    pam_set_item(handle, PAM_AUTHTOK, nullptr);
    pam_end(handle, rc);
    return result;
}

}  // namespace ravex::accounts
