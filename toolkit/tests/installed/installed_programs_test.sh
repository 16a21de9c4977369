#!/usr/bin/env bash
# Installs the build to a prefix of its own and builds programs against the
# installed tree with pkg-config alone, as a user of the toolkit would: the
# add.c of docs/toolkit.md (run against the test stack), a C program on the security
# library and a C++ program on Kalvor.hpp.
#   installed_programs_test.sh BUILD_DIR DOC WORK_DIR LIBDIR
# KALVOR_STACK_URL is the stack's base URL.
set -euo pipefail
build=$1 readme=$2 work=$3 libdir=$4
here=$(cd "$(dirname "$0")" && pwd)
: "${KALVOR_STACK_URL:?the base URL of the stack}"

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig

fail() { echo "FAIL: $*"; exit 1; }

# The document's example, its endpoint moved from the default stack port to
# the test stack.
sed -n '/^    \/\* add\.c \*\//,/^    }$/s/^    //p' "$readme" |
  sed "s|http://127\.0\.0\.1:8080/|$KALVOR_STACK_URL/|" >"$work/add.c"
grep -q "$KALVOR_STACK_URL/cgi-bin/TallyxService.cgi" "$work/add.c" ||
  fail "no add.c with the Tallyx endpoint in $readme"
# shellcheck disable=SC2046  # pkg-config's flags are words
cc "$work/add.c" $(pkg-config --cflags --libs kalvor) -o "$work/add"
sum=$("$work/add") || fail "add exited with $?"
[ "$sum" = "3.000000" ] || fail "add printed '$sum', not 3.000000"
echo "add.c: $sum"

# shellcheck disable=SC2046
cc -Wall -Werror "$here/uses_security.c" $(pkg-config --cflags --libs kalvor-security) -o "$work/uses_security"
"$work/uses_security" || fail "uses_security"

# shellcheck disable=SC2046
c++ -Wall -Werror "$here/uses_cpp_face.cpp" $(pkg-config --cflags --libs kalvor) -o "$work/uses_cpp_face"
greeting=$("$work/uses_cpp_face") || fail "uses_cpp_face exited with $?"
[ "$greeting" = "world" ] || fail "uses_cpp_face printed '$greeting'"
echo "Kalvor.hpp: $greeting"
