#pragma once
// Error reports of the Chebyshev-series routines, in the layout of the FNLIB
// library they come from: a banner of '$', the routine and error number,
// message lines and labelled values, all on standard error.
//
// Level 0 and 1 reports are informative and the caller goes on. A level 2
// report is fatal: its lines start with "Error: ", nothing is printed, and
// the call that closes it throws RuntimeError carrying the whole report
// (without its last newline), for the driver to print and end the run.
// The report under way is kept per thread.

void fnlib_report_start(const char* routine, long number, int level);
// Each call with `last` set closes the report.
void fnlib_report_message(const char* text, bool last);
void fnlib_report_int(const char* label, long value, bool last);
void fnlib_report_real(const char* label, double value, bool last);
