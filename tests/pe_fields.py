#!/usr/bin/python3
"""What pefile (Debian's python3-pefile) reads of a 32-bit PE file, one
field a line as NAME=VALUE, numbers in hex: the fields that
tests/check_image_readers.cmake holds the other readers to.

pe_fields.py FILE
"""
import sys

import pefile


def main(path):
    pe = pefile.PE(path)
    fields = {
        "time_date_stamp": pe.FILE_HEADER.TimeDateStamp,
        "size_of_image": pe.OPTIONAL_HEADER.SizeOfImage,
        "dll_characteristics": pe.OPTIONAL_HEADER.DllCharacteristics,
    }
    config = pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct
    fields.update({
        "load_config_size": config.Size,
        "security_cookie": config.SecurityCookie,
        "se_handler_count": config.SEHandlerCount,
        "guard_cf_function_count": config.GuardCFFunctionCount,
        "guard_flags": config.GuardFlags,
    })
    # The SafeSEH table: RVAs, printed as addresses as the other readers do.
    table = config.SEHandlerTable - pe.OPTIONAL_HEADER.ImageBase
    handlers = [pe.get_dword_at_rva(table + 4 * i) + pe.OPTIONAL_HEADER.ImageBase
                for i in range(config.SEHandlerCount)]
    lines = ["%s=%X" % (name, value) for name, value in fields.items()]
    lines.append("se_handlers=" + ",".join("%X" % h for h in handlers))
    for entry in pe.DIRECTORY_ENTRY_DEBUG:
        if entry.struct.Type == pefile.DEBUG_TYPE["IMAGE_DEBUG_TYPE_CODEVIEW"]:
            cv = entry.entry
            guid = "%08X-%04X-%04X-%02X%02X-%s" % (
                cv.Signature_Data1, cv.Signature_Data2, cv.Signature_Data3, cv.Signature_Data4,
                cv.Signature_Data5, cv.Signature_Data6.hex().upper())
            lines.append("pdb_guid=" + guid)
            lines.append("pdb_age=%X" % cv.Age)
            lines.append("pdb_name=" + cv.PdbFileName.rstrip(b"\0").decode())
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
