#!/usr/bin/env bash
# Checks the PE tables of built modules with objdump -p.
#   exports OBJDUMP FILE...  every FILE exports exactly tovGetInfo, tovInitialize, tovRun and
#                            tovShutdown, by those plain names
#   imports OBJDUMP FILE...  every FILE imports from KERNEL32.dll and the C run time
#                            (msvcrt.dll) only, and from the shared run-time DLLs named in
#                            TOV_RUNTIME_DLLS (separated by ","); the first of those, the
#                            unwinder that all modules must share, it imports for certain
#   hosts OBJDUMP FILE...    the same, and tov.dll besides
#   library OBJDUMP FILE...  the same as imports, and the system's cryptography (bcrypt.dll,
#                            crypt32.dll) besides, which checks signatures
set -euo pipefail
mode=$1
objdump=$2
shift 2
status=0
IFS=, read -r -a runtime <<<"${TOV_RUNTIME_DLLS:-}"
for file in "$@"; do
  dump=$("$objdump" -p "$file")
  case $mode in
    exports)
      names=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
      if [ "$names" != "tovGetInfo tovInitialize tovRun tovShutdown " ]; then
        echo "$file exports: ${names:-nothing}" >&2
        status=1
      fi
      ;;
    imports | hosts | library)
      dlls=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
      if [ -z "$dlls" ]; then
        echo "$file: objdump listed no imports at all" >&2
        status=1
      fi
      if [ ${#runtime[@]} -gt 0 ] && ! printf '%s\n' "${dlls,,}" | grep -qxF "${runtime[0],,}"; then
        echo "$file does not import ${runtime[0]}" >&2
        status=1
      fi
      for dll in $dlls; do
        if printf '%s\n' "${runtime[@],,}" | grep -qxF "${dll,,}"; then
          continue
        fi
        case ${dll,,} in
          kernel32.dll | msvcrt.dll) ;;
          bcrypt.dll | crypt32.dll) [ "$mode" = library ] || { echo "$file imports $dll" >&2; status=1; } ;;
          tov.dll) [ "$mode" = hosts ] || { echo "$file imports $dll" >&2; status=1; } ;;
          *) echo "$file imports $dll" >&2; status=1 ;;
        esac
      done
      ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
done
exit $status
