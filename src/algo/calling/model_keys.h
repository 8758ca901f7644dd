#pragma once
// The built-in model-file key pair, used when no key files are set.
extern const unsigned char kModelCertDer[];
extern const unsigned kModelCertDerSize;
extern const unsigned char kModelKeyDer[];
extern const unsigned kModelKeyDerSize;
