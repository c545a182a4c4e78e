// The report's assets as read-only data, included by the assembler from the files the build names.
#include "app/report_assets.h"

// Each End label marks the first byte after its asset. Only the address means anything, so it is
// for subtraction and not for reading.
extern "C" const char karvelReportPage[];
extern "C" const char karvelReportPageEnd[];
extern "C" const char karvelChartLibrary[];
extern "C" const char karvelChartLibraryEnd[];

// The closing .previous hands the assembler back the section it was in. Without it, whatever the
// compiler emits next would land in .rodata.
asm(".section .rodata\n"
    ".global karvelReportPage\n"
    ".global karvelReportPageEnd\n"
    ".global karvelChartLibrary\n"
    ".global karvelChartLibraryEnd\n"
    "karvelReportPage:\n"
    ".incbin \"" KARVEL_REPORT_PAGE
    "\"\n"
    "karvelReportPageEnd:\n"
    "karvelChartLibrary:\n"
    ".incbin \"" KARVEL_CHART_LIBRARY
    "\"\n"
    "karvelChartLibraryEnd:\n"
    ".previous\n");

namespace karvel::app {

// .incbin appends no zero byte, so the length has to come from the two labels.
std::string_view reportPageTemplate() {
    return {karvelReportPage, static_cast<std::size_t>(karvelReportPageEnd - karvelReportPage)};
}

std::string_view chartLibrary() {
    return {karvelChartLibrary, static_cast<std::size_t>(karvelChartLibraryEnd - karvelChartLibrary)};
}

}  // namespace karvel::app
