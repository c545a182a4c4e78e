// Wrapping karvel's help to 80 columns, and the usage line of a nested subcommand.
#include "app/help_formatter.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace karvel::app {

// Wraps each line of `text` by itself, so line breaks already there stay. Text that ends in a
// newline gets one last pass over an empty line, which adds nothing.
std::string wrapText(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        while (line.size() > width) {
            // The search starts at `width` because a blank at that index still leaves exactly
            // `width` characters before it: with width 5, "ab cd ef" is cut at index 5 into "ab
            // cd" and "ef".
            std::size_t cut = line.rfind(' ', width);
            if (cut == std::string_view::npos || cut == 0) cut = line.find(' ', width);  // one long word
            if (cut == std::string_view::npos) break;
            out.append(line.substr(0, cut));
            out += '\n';
            // The blank at the cut goes too, so each pass shortens the line and the loop ends.
            line.remove_prefix(cut + 1);
        }
        out.append(line);
        if (end == text.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Walks from `app` up to the root, then builds the full command path from the root down. `name`
// counts only for the root itself, which CLI11 formats unaided.
std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::vector<const CLI::App*> chain;
    for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) chain.push_back(a);
    std::reverse(chain.begin(), chain.end());
    if (chain.size() < 2) return CLI::Formatter::make_usage(app, name);
    // The parent commands' positional values come before the subcommand, where they are typed.
    std::string full = chain.front()->get_name();
    for (std::size_t i = 1; i < chain.size(); ++i) {
        full += " " + chain[i]->get_name();
        // CLI11's make_usage adds the last command's own values; adding them here would show them
        // twice.
        if (i + 1 == chain.size()) break;
        for (const CLI::Option* value :
             chain[i]->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            full += " " + make_option_usage(value);
    }
    return wrapText(CLI::Formatter::make_usage(app, full), helpWidth);
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    // Options keep their case, since it matters when they are typed.
    if (positional)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::toupper(c); });
    return name;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
    // The subtraction is unsigned, so the column must stay narrower than helpWidth.
    return wrapText(CLI::Formatter::make_option_desc(option), helpWidth - get_column_width());
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    std::stringstream out;
    // The description is wrapped before format_help sets it in its column, so the breaks are in
    // place when it indents.
    CLI::detail::format_help(out, sub->get_display_name(true),
                             wrapText(sub->get_description(), helpWidth - get_column_width()),
                             get_column_width());
    return out.str();
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    return wrapText(CLI::Formatter::make_footer(app), helpWidth);
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    return wrapText(CLI::Formatter::make_description(app), helpWidth);
}

}  // namespace karvel::app
