// The customer's sheet: one job of the journals as one self-contained HTML page (inline CSS and
// SVG, no script, nothing fetched), printable on one A4 page: the workshop and the job, the test
// conditions, each injector's figures as a table and a bar chart against the mean and its band,
// before and after where the job (or an earlier one of the same injectors) measured twice, and a
// sweep's points and lines. In Russian under a Russian locale of messages, in English otherwise.
#pragma once

// Where the command line asks for a sheet ("--sheet" before any "--"): writes it on standard
// output and ends the process, with 0, or with 255 and one line on standard error. Otherwise
// returns, and the command line is the program's to read.
void sheetAnswer(int argc, char *argv[]);
