// Writes the workbooks the loading benchmark reads: ROWS × 20 columns of
// typical office data (names, departments, numbers, dates, free text).
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_fixtures OUTPUT.xlsx ROWS\n");
        return 2;
    }
    const long rows = std::strtol(argv[2], nullptr, 10);
    lxw_workbook* workbook = workbook_new(argv[1]);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "数据");
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format(date, "yyyy-mm-dd");
    const char* departments[] = {"技术部", "财务部", "人事部", "市场部", "行政部"};
    for (int c = 0; c < 20; ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), ("字段" + std::to_string(c + 1)).c_str(), nullptr);
    for (long r = 1; r <= rows; ++r) {
        const lxw_row_t row = static_cast<lxw_row_t>(r);
        worksheet_write_string(sheet, row, 0, ("员工" + std::to_string(r)).c_str(), nullptr);
        worksheet_write_string(sheet, row, 1, departments[r % 5], nullptr);
        worksheet_write_number(sheet, row, 2, static_cast<double>(10000 + r), nullptr);
        worksheet_write_number(sheet, row, 3, 5000.5 + static_cast<double>(r % 1000), nullptr);
        lxw_datetime when = {
            2020 + static_cast<int>(r % 5), 1 + static_cast<int>(r % 12), 1 + static_cast<int>(r % 28), 0, 0, 0};
        worksheet_write_datetime(sheet, row, 4, &when, date);
        for (int c = 5; c < 20; ++c) {
            if (c % 3 == 0)
                worksheet_write_number(
                    sheet, row, static_cast<lxw_col_t>(c), static_cast<double>(r * c % 9973), nullptr);
            else
                worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c),
                    ("备注" + std::to_string((r * 7 + c) % 5000)).c_str(), nullptr);
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}
