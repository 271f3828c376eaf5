// How a line of terminal text fills the rows of an 80-column screen, so that the
// reader can page by rows: escape sequences and control bytes take no column, a
// tab runs to the next multiple of 8, every other byte takes one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// The reader writes at most this many columns on a row, so that the cursor never
// reaches the last column (where the terminal would wrap by itself).
constexpr std::size_t kReaderColumns = 79;

// Columns the text takes when written from the first column. With utf8 the text
// is UTF-8: a character takes the columns the terminal gives it (2 for wide ones,
// none for marks) and is never split.
std::size_t TextColumns(std::string_view text, bool utf8 = false);

// The rows of at most `width` columns a line is written as. A line that fits is
// one row, unchanged. A longer one breaks at the last blank that leaves the row
// within the width (the blanks at the break are dropped); a word longer than the
// width is cut there. Escape sequences are never split and never dropped. Blanks
// that end the line after a break leave no row of their own.
std::vector<std::string> WrapToRows(std::string_view line, std::size_t width = kReaderColumns,
                                    bool utf8 = false);

}  // namespace tovrik
