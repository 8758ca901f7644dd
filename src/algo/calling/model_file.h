#pragma once
// Model files: header lines beginning with '#', then the Base64 text (64
// columns) of a sealed blob: the zlib-compressed payload encrypted with
// AES-128-CBC under a random session key, which is itself encrypted with an
// RSA public key. The pair that seals and opens them is a setting: the
// files named by QUILLMAR_MODEL_CERT and QUILLMAR_MODEL_KEY (PEM or DER), or
// the pair built into the program. Anyone holding the program holds the
// built-in private key, so this sealing only encodes the file; it protects
// nothing.
#include <string>

// Readies the crypto library for sealing (its set-up, the random generators,
// the cipher and the certificate's parsers) so that a model file written
// later spends nothing on that; safe on any thread, beside the caller's
// own work. Needed by nothing: a failure here shows when writing.
void prepare_model_sealing();
// True when the whole file was written; otherwise prints the reason.
bool write_model_file(const char* path, const std::string& header, const std::string& payload);
// Appends the header lines to header and replaces payload by the decoded
// text; false (after printing the reason) on failure.
bool read_model_file(const char* path, std::string& header, std::string& payload);
