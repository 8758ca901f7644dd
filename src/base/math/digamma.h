#pragma once
// The digamma function psi(x) by the FNLIB routine DPSI: Chebyshev series on
// the unit interval and for the asymptotic range.

double DPSI(double x);

// What the latest DPSI call left: its error estimate (-1 after an error) and
// status: 0 fine, 1 x was 0, 2 x was a negative integer, -3 precision lost
// near a negative integer or a zero of psi. Process-wide; every call
// overwrites it.
double dpsi_error_estimate();
int dpsi_status();
