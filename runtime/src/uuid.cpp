// UUID wrappers: generation, text form and clearing go straight to libuuid; the parser
// is our own so that brace-trailed and dash-free texts are read too, reading digits
// through the codec's hex table.
#include <ky/uuid.h>
#include <ky/codec.h>

#include <uuid/uuid.h>

#include <cerrno>

extern "C" {

int ky_uuid_generate(ky_uuid out)
{
    uuid_generate(out);
    return 0;
}

int ky_uuid_to_str(const ky_uuid uuid, char *out)
{
    uuid_unparse_lower(uuid, out);
    return 0;
}

int ky_uuid_clear(ky_uuid uuid)
{
    uuid_clear(uuid);
    return 0;
}

int ky_uuid_from_str(const char *text, ky_uuid out)
{
    if (*text == '\0')
        return ERANGE;
    int digits = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '-')
            continue;
        // The codec's table gives 0xFF for anything but a hex digit, whatever the locale.
        const unsigned char v = _ky_str_base16_lookup[static_cast<unsigned char>(*p)];
        if (v == 0xFF)
            return EINVAL;
        // The high half is stored at once, so a parse that stops midway leaves it visible.
        if (digits % 2 == 0)
            out[digits / 2] = static_cast<unsigned char>(v << 4);
        else
            out[digits / 2] = static_cast<unsigned char>(out[digits / 2] | v);
        if (++digits == 32)
            return 0;
    }
    return ERANGE;
}

} // extern "C"
