// SPDX-License-Identifier: MIT
// dfdraw/export.h -- which declarations a shared build of the libraries exports.
//
// The libraries are compiled with hidden symbols; the declarations between DF_API_BEGIN and
// DF_API_END keep default visibility, so a shared library exports exactly those (a static one
// is not affected). Every public header that declares functions or data wraps them in the pair.
// DF_C_BEGIN and DF_C_END give the declarations between them C linkage, so that the headers
// that C programs include (df.h, legacy.h, archive.h and the C part of convert.h) name the same
// symbols from C and from C++.
#ifndef DFDRAW_EXPORT_H
#define DFDRAW_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define DF_API_BEGIN _Pragma("GCC visibility push(default)")
#define DF_API_END _Pragma("GCC visibility pop")
#else
#define DF_API_BEGIN
#define DF_API_END
#endif

#ifdef __cplusplus
#define DF_C_BEGIN extern "C" {
#define DF_C_END }
#else
#define DF_C_BEGIN
#define DF_C_END
#endif

#endif
