// A PKCS#11 driver for the tests that puts SoftHSM behind the limits of a real card: three
// wrong PINs lock it (the last try flagged beforehand, as cards do), and once the file named
// by LIMITED_CARD_REMOVED exists the card is "taken out" and refuses to sign. With
// LIMITED_CARD_PIN_PAD set to a PIN, the reader has a PIN pad: a login without a PIN is as if
// that PIN had been typed on the pad.
#include <p11-kit/pkcs11.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {

constexpr int tries = 3;
std::atomic<int> wrong{0};
CK_FUNCTION_LIST real{};
CK_FUNCTION_LIST limited{};

bool removed()
{
    const char* marker = std::getenv("LIMITED_CARD_REMOVED");
    struct stat info {};
    return marker != nullptr && stat(marker, &info) == 0;
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG size)
{
    if (wrong >= tries)
        return CKR_PIN_LOCKED;
    if (const char* pad = std::getenv("LIMITED_CARD_PIN_PAD"); pad != nullptr && pin == nullptr) {
        pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pad));
        size = std::strlen(pad);
    }
    CK_RV rv = real.C_Login(session, user, pin, size);
    if (rv == CKR_PIN_INCORRECT && ++wrong >= tries)
        return CKR_PIN_LOCKED;
    if (rv == CKR_OK)
        wrong = 0;
    return rv;
}

// Each start is a fresh card.
CK_RV initialize(CK_VOID_PTR arguments)
{
    wrong = 0;
    return real.C_Initialize(arguments);
}

CK_RV token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    CK_RV rv = real.C_GetTokenInfo(slot, info);
    if (rv == CKR_OK) {
        info->flags &= ~(CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED | CKF_USER_PIN_COUNT_LOW);
        if (std::getenv("LIMITED_CARD_PIN_PAD") != nullptr)
            info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        if (wrong >= tries)
            info->flags |= CKF_USER_PIN_LOCKED;
        else if (wrong == tries - 1)
            info->flags |= CKF_USER_PIN_FINAL_TRY;
    }
    return rv;
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signature_size)
{
    if (removed())
        return CKR_DEVICE_REMOVED;
    return real.C_Sign(session, data, size, signature, signature_size);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    static void* library = dlopen(LIMITED_CARD_TARGET, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return CKR_GENERAL_ERROR;
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR target = nullptr;
    if (get == nullptr || get(&target) != CKR_OK || target == nullptr)
        return CKR_GENERAL_ERROR;
    real = *target;
    limited = real;
    limited.C_Initialize = initialize;
    limited.C_Login = login;
    limited.C_GetTokenInfo = token_info;
    limited.C_Sign = sign;
    *list = &limited;
    return CKR_OK;
}
