#pragma once
// The inverse complementary error function for 0 <= x <= 2, by Chebyshev
// series: erfc_inv(1) = 0, erfc_inv(0) = +inf, erfc_inv(2) = -inf; NaN
// outside [0, 2]. Safe from any thread after start-up.
double erfc_inv(double x);
