#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
# pkg-config for the consumer test; dpkg-dev (dpkg-shlibdeps) and file for CPack's Debian package.
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
dpkg -s googletest >/dev/null 2>&1 || need+=(googletest)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || need+=(libbenchmark-dev)
[ -x /usr/bin/time ] || need+=(time)
# dfinfo and dfrender: command lines, JSON, pictures; for their tests rsvg-convert, pdftoppm,
# libxml2 (SVG parsed back) and a font.
dpkg -s libcli11-dev >/dev/null 2>&1 || need+=(libcli11-dev)
dpkg -s nlohmann-json3-dev >/dev/null 2>&1 || need+=(nlohmann-json3-dev)
dpkg -s libcairo2-dev >/dev/null 2>&1 || need+=(libcairo2-dev)
dpkg -s libfontconfig-dev >/dev/null 2>&1 || need+=(libfontconfig-dev)
dpkg -s librsvg2-bin >/dev/null 2>&1 || need+=(librsvg2-bin)
dpkg -s libxml2-dev >/dev/null 2>&1 || need+=(libxml2-dev)
dpkg -s poppler-utils >/dev/null 2>&1 || need+=(poppler-utils)
dpkg -s fonts-dejavu-core >/dev/null 2>&1 || need+=(fonts-dejavu-core)
dpkg -s fonts-dejavu-extra >/dev/null 2>&1 || need+=(fonts-dejavu-extra)
# dfconvert over archives: GNU parallel for the many-machines recipe and its test, and the
# bash completion of the options.
command -v parallel >/dev/null || need+=(parallel)
dpkg -s bash-completion >/dev/null 2>&1 || need+=(bash-completion)
# The Python module: pybind11 and the headers of Debian's python3, pytest for its tests, pip
# and setuptools to install it, util-linux's setpriv to test unreadable files as the superuser.
dpkg -s python3-pybind11 >/dev/null 2>&1 || need+=(python3-pybind11)
dpkg -s python3-dev >/dev/null 2>&1 || need+=(python3-dev)
dpkg -s python3-pytest >/dev/null 2>&1 || need+=(python3-pytest)
dpkg -s python3-setuptools >/dev/null 2>&1 || need+=(python3-setuptools)
dpkg -s python3-pip >/dev/null 2>&1 || need+=(python3-pip)
command -v setpriv >/dev/null || need+=(util-linux)
{ command -v clang++ >/dev/null && dpkg -s libclang-rt-dev >/dev/null 2>&1; } || need+=(clang libclang-rt-dev) # the fuzz targets (libFuzzer)
# The suite's outside checkers and real peers: JSON Schema validation, manual-page linting,
# shell linting, the shells the completions are written for, lintian and abidiff for the
# packages and the libraries' ABI, ezdxf and LibreCAD to read the DXF we write, NumPy for the
# Python module's bulk geometry and mypy for its type stubs, Slurm (with munge) and an SSH
# server for the many-machines runs, Chromium for the catalog's browser test.
dpkg -s python3-jsonschema >/dev/null 2>&1 || need+=(python3-jsonschema)
command -v mandoc >/dev/null || need+=(mandoc)
command -v shellcheck >/dev/null || need+=(shellcheck)
command -v zsh >/dev/null || need+=(zsh)
command -v fish >/dev/null || need+=(fish)
command -v lintian >/dev/null || need+=(lintian)
command -v abidiff >/dev/null || need+=(abigail-tools)
dpkg -s python3-ezdxf >/dev/null 2>&1 || need+=(python3-ezdxf)
command -v librecad >/dev/null || need+=(librecad)
dpkg -s python3-numpy >/dev/null 2>&1 || need+=(python3-numpy)
dpkg -s python3-mypy >/dev/null 2>&1 || need+=(python3-mypy)
command -v slurmctld >/dev/null || need+=(slurm-wlm)
command -v munged >/dev/null || need+=(munge)
command -v sshd >/dev/null || [ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
command -v chromium >/dev/null || need+=(chromium)
command -v npm >/dev/null || need+=(npm)
command -v ip >/dev/null || need+=(iproute2)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
fi
# The catalog's browser test drives Debian's chromium with playwright-core and axe-core (npm).
c="$(dirname "$0")/../tests/catalog"; [ "$c/node_modules/.package-lock.json" -nt "$c/package-lock.json" ] || npm ci --prefix "$c" --no-audit --no-fund
