#pragma once

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

// A table row that carries its own name, unique in its table.
template <class Row>
concept NamedRow = requires(const Row& row) {
    { row.name } -> std::convertible_to<std::string_view>;
};

// The test name generator for a table of named rows.
struct RowName {
    template <NamedRow Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

namespace test_rows {

// A failing row is shown by its name, not by its bytes. GoogleTest finds
// this by argument-dependent lookup, so a table's namespace brings it in
// with `using test_rows::PrintTo;`.
template <NamedRow Row> void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

} // namespace test_rows
