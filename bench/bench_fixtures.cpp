// Writes the benchmark's fixtures:
//   bench_fixtures sheet OUTPUT.xlsx ROWS      ROWS x 20 columns of typical office data
//   bench_fixtures contract OUTPUT.xlsx ROWS   ROWS people with the contract template's ten columns
//   bench_fixtures bigger IN.docx OUT.docx N   the template with its body repeated N times
//   bench_fixtures inline IN.xlsx OUT.xlsx      the same workbook with inline strings, every
//                                              non-ASCII character a numeric character reference
//   bench_fixtures orders OUTPUT.xlsx ROWS     ROWS quotations for the 报价单 example (sheet 客户)
//                                              and their lines (sheet 报价明细, 1 to 20 each), and
//                                              beside it OUTPUT without the lines (-plain.xlsx)
//   bench_fixtures copy FILE FOLDER N          FILE written N times into FOLDER: the floor a
//                                              generator that writes N documents cannot beat
//   bench_fixtures photos FOLDER N             N staff photos (JPEG, about 150 KB each, all
//                                              different) into FOLDER/照片 and FOLDER/名单.xlsx naming
//                                              them for the badge example's columns
//   bench_fixtures copy-photos FILE FOLDER OUT N   FILE and photo i written into OUT for each
//                                              row i: the floor for documents with a photo each
#include <turbojpeg.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first row of a sheet.
template <std::size_t N>
void write_headers(lxw_worksheet* sheet, const char* const (&headers)[N])
{
    for (std::size_t c = 0; c < N; ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
}

int write_contract_rows(const char* path, long rows)
{
    lxw_workbook* workbook = workbook_new(path);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "名单");
    const char* headers[] = {
        "姓名", "身份证号", "公司名称", "合同编号", "部门", "职位", "月薪", "入职日期", "到期日期", "联系电话"};
    write_headers(sheet, headers);
    for (long r = 1; r <= rows; ++r) {
        const lxw_row_t row = static_cast<lxw_row_t>(r);
        const std::string n = std::to_string(r);
        worksheet_write_string(sheet, row, 0, ("员工" + n).c_str(), nullptr);
        worksheet_write_string(
            sheet, row, 1, ("1101011990" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n).c_str(), nullptr);
        worksheet_write_string(sheet, row, 2, "示例科技有限公司", nullptr);
        worksheet_write_string(sheet, row, 3, ("HT-2026-" + n).c_str(), nullptr);
        worksheet_write_string(sheet, row, 4, r % 2 ? "技术部" : "财务部", nullptr);
        worksheet_write_string(sheet, row, 5, "工程师", nullptr);
        worksheet_write_number(sheet, row, 6, static_cast<double>(8000 + r % 7000), nullptr);
        worksheet_write_string(sheet, row, 7, "2026-01-01", nullptr);
        worksheet_write_string(sheet, row, 8, "2028-12-31", nullptr);
        worksheet_write_string(
            sheet, row, 9, ("138" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n).c_str(), nullptr);
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}

// The quotations, and with `lines` their lines.
int write_orders(const std::string& path, long rows, bool lines)
{
    lxw_workbook* workbook = workbook_new(path.c_str());
    lxw_worksheet* customers = workbook_add_worksheet(workbook, "客户");
    const char* headers[] = {"报价单号", "客户", "联系人", "报价日期"};
    write_headers(customers, headers);
    for (long r = 1; r <= rows; ++r) {
        const lxw_row_t row = static_cast<lxw_row_t>(r);
        const std::string n = std::to_string(r);
        worksheet_write_string(customers, row, 0, ("BJ-" + n).c_str(), nullptr);
        worksheet_write_string(customers, row, 1, ("客户公司" + n).c_str(), nullptr);
        worksheet_write_string(customers, row, 2, "王经理", nullptr);
        worksheet_write_string(customers, row, 3, "2026-03-02", nullptr);
    }
    if (lines) {
        lxw_worksheet* items = workbook_add_worksheet(workbook, "报价明细");
        const char* itemHeaders[] = {"报价单号", "品名", "单价", "数量"};
        write_headers(items, itemHeaders);
        lxw_row_t line = 1;
        for (long r = 1; r <= rows; ++r) {
            const std::string order = "BJ-" + std::to_string(r);
            for (long k = 0; k < (r * 7) % 20 + 1; ++k, ++line) {
                worksheet_write_string(items, line, 0, order.c_str(), nullptr);
                worksheet_write_string(items, line, 1, ("商品" + std::to_string(k + 1)).c_str(), nullptr);
                worksheet_write_number(items, line, 2, 10.5 + static_cast<double>(k), nullptr);
                worksheet_write_number(items, line, 3, static_cast<double>(k % 5 + 1), nullptr);
            }
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}

// Gives an entry's uncompressed content. A name the archive does not hold gives an empty string,
// the same as an entry without content.
std::string read_entry(zip_t* archive, const char* name)
{
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) != 0)
        return {};
    std::string data(stat.size, '\0');
    zip_file_t* file = zip_fopen(archive, name, 0);
    zip_fread(file, data.data(), stat.size);
    zip_fclose(file);
    return data;
}

// Writes `out` as a copy of the open archive `source` with one entry's
// content replaced, and closes `source`.
int write_with_entry(zip_t* source, const char* out, const char* entry, const std::string& content)
{
    int error = 0;
    // The old output has to go first, because ZIP_EXCL makes zip_open fail on an archive that
    // exists.
    std::remove(out);
    zip_t* target = zip_open(out, ZIP_CREATE | ZIP_EXCL, &error);
    const zip_int64_t count = zip_get_num_entries(source, 0);
    // libzip reads these buffers in zip_close, and the final 0 passed to zip_source_buffer leaves
    // their ownership here, so the bytes must stay where they are until then. Without the reserve
    // the vector could reallocate and move short strings, leaving libzip with dangling pointers.
    std::vector<std::string> keep;
    keep.reserve(static_cast<std::size_t>(count));
    // Entries are added in the source's own order. Each one is unpacked and handed over as plain
    // bytes, so the target is compressed afresh.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(source, static_cast<zip_uint64_t>(i), 0);
        keep.push_back(std::strcmp(name, entry) == 0 ? content : read_entry(source, name));
        zip_file_add(target, name, zip_source_buffer(target, keep.back().data(), keep.back().size(), 0), 0);
    }
    // The compressing and writing happen here, so this result decides the exit code. The source
    // was only read, and discarding it drops the handle without writing anything.
    const int closed = zip_close(target);
    zip_discard(source);
    return closed == 0 ? 0 : 1;
}

// A template N times as long: the body's content (all but the final section
// properties) repeated; headers, footers and every other part unchanged.
int write_bigger_template(const char* in, const char* out, int times)
{
    int error = 0;
    zip_t* source = zip_open(in, ZIP_RDONLY, &error);
    if (!source)
        return 1;
    const std::string document = read_entry(source, "word/document.xml");
    // 8 is the length of "<w:body>", so the content starts right after the tag. The search for the
    // end runs backwards because earlier sections keep their own properties inside paragraphs, and
    // the last one belongs to the body itself.
    const std::size_t bodyStart = document.find("<w:body>") + 8;
    const std::size_t bodyEnd = document.rfind("<w:sectPr");
    const std::string content = document.substr(bodyStart, bodyEnd - bodyStart);
    std::string bigger = document.substr(0, bodyStart);
    // With `times` 1 the document comes out unchanged; with 3 the content stands three times
    // before the one closing section. Zero leaves a body with the section properties alone.
    for (int i = 0; i < times; ++i)
        bigger += content;
    bigger += document.substr(bodyEnd);
    return write_with_entry(source, out, "word/document.xml", bigger);
}

// "&#24352;" for every character beyond ASCII, XML's own escapes for the rest.
std::string referenced(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte gives the length and, once masked, the top bits. For 张, the bytes E5 BC
        // A0, the length is 3 and the mask 0x3F >> 2 is 0x0F, which leaves 5; the two continuation
        // bytes add six bits each and make 0x5F20, decimal 24352.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned long code = c & (0x3F >> (length - 1));
        // The size test keeps a sequence cut off at the end of the text from being read past it;
        // the advance by the full length then ends the outer loop.
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        out += "&#" + std::to_string(code) + ";";
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// The text of a shared-strings entry or a cell value, XML escapes undone
// (libxlsxwriter writes only &amp; &lt; &gt; &quot;).
std::string unescaped(const std::string& xml)
{
    std::string out;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] != '&') {
            out += xml[i];
            continue;
        }
        const std::size_t end = xml.find(';', i);
        const std::string entity = xml.substr(i, end - i + 1);
        // The last branch takes whatever is not one of the first three for &quot;, which covers
        // the four entities named above.
        out += entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : "\"";
        // Leaves i on the semicolon, and the loop's own step moves past it.
        i = end;
    }
    return out;
}

// Rewrites libxlsxwriter's first sheet with inline strings in place of shared ones.
int write_inline_strings(const char* in, const char* out)
{
    int error = 0;
    zip_t* source = zip_open(in, ZIP_RDONLY, &error);
    if (!source)
        return 1;
    // A cell refers to its text by the zero-based position in the shared table, so the order of
    // this list matters.
    std::vector<std::string> strings;
    const std::string shared = read_entry(source, "xl/sharedStrings.xml");
    for (std::size_t at = shared.find("<si>"); at != std::string::npos; at = shared.find("<si>", at + 1)) {
        // Searching for "<t" without its bracket also finds a tag with attributes, such as
        // xml:space="preserve"; the text begins after the '>' that follows.
        const std::size_t open = shared.find('>', shared.find("<t", at)) + 1;
        strings.push_back(unescaped(shared.substr(open, shared.find("</t>", open) - open)));
    }
    const std::string sheet = read_entry(source, "xl/worksheets/sheet1.xml");
    std::string rewritten;
    rewritten.reserve(sheet.size() * 2);
    // Marks the end of the sheet text already copied. Each hit copies the markup from here up to
    // the cell's type attribute, writes the inline form and moves this past "</v>".
    std::size_t done = 0;
    for (std::size_t at = sheet.find(" t=\"s\"><v>"); at != std::string::npos; at = sheet.find(" t=\"s\"><v>", at + 1)) {
        // 10 is the length of the pattern searched for, so `value` is the first digit of the
        // index; the 4 below is the length of "</v>".
        const std::size_t value = at + 10;
        const std::size_t valueEnd = sheet.find("</v>", value);
        rewritten.append(sheet, done, at - done);
        // A cell holding index 7 loses its <v>7</v> and gets the eighth shared string as an inline
        // text. An index outside the table makes at() throw.
        rewritten += " t=\"inlineStr\"><is><t>" + referenced(strings.at(std::stoul(sheet.substr(value, valueEnd - value))))
            + "</t></is>";
        done = valueEnd + 4;
    }
    rewritten.append(sheet, done, std::string::npos);
    return write_with_entry(source, out, "xl/worksheets/sheet1.xml", rewritten);
}

// What copying costs: the file read once, then written N times under new names.
int copy_file(const char* file, const char* folder, long times)
{
    std::FILE* in = std::fopen(file, "rb");
    if (!in)
        return 1;
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.append(buffer, got);
    std::fclose(in);
    for (long i = 1; i <= times; ++i) {
        const std::string path = std::string(folder) + "/" + std::to_string(i) + ".docx";
        // The "x" makes fopen fail on a file that exists, so the folder must not hold 1.docx and
        // its followers from an earlier run.
        std::FILE* out = std::fopen(path.c_str(), "wbx");
        // The close belongs to the test because buffered bytes may reach the disk only then, and a
        // full disk would show up there.
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
            return 1;
    }
    return 0;
}

// A file that cannot be opened gives an empty string, which copy_with_photos takes as a failed
// read.
std::string read_whole(const std::string& path)
{
    std::string bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.append(buffer, got);
    std::fclose(in);
    return bytes;
}

// Creates the file and refuses to replace one. The order of the tests keeps a null handle away
// from fwrite and fclose.
bool write_new(const std::string& path, const std::string& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wbx");
    return out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fclose(out) == 0;
}

// A 600 x 800 photo: a face-like blob on a gradient, with fine grain (as a
// camera's sensor adds) that makes it cost about 150 KB, different for each seed.
std::string photo_jpeg(unsigned seed)
{
    const int width = 600;
    const int height = 800;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    // Unsigned arithmetic wraps by definition, so a seed gives the same photo on each run. The
    // multiplication spreads neighbouring seeds far apart.
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            // The upper bits are taken because the low bits of a generator of this kind repeat
            // after short periods. The remainder less 20 gives grain from -20 to 20.
            const int grain = static_cast<int>((state >> 16) % 41) - 20;
            const int dx = x - 300;
            const int dy = y - 300;
            const bool face = dx * dx + dy * dy < 150 * 150 || (y > 520 && std::abs(dx) < 260 - (y - 520) / 4 + 120);
            // The background brightens downwards, red going from 90 in the top row to 169 in the
            // last. Its blue depends on the seed and repeats after 60 photos, so photos 1 and 61
            // share the colours and differ in their grain.
            const int base[3] = {face ? 200 : 90 + y / 10, face ? 160 : 120 + y / 12, face ? 140 : 160 + static_cast<int>(seed % 60)};
            // The bases lie between 90 and 219, so with the grain the sums run from 70 to 239. The
            // clamp matters once these figures change, since the cast would wrap a value outside 0
            // to 255.
            for (int c = 0; c < 3; ++c)
                pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    static_cast<unsigned char>(std::clamp(base[c] + grain, 0, 255));
        }
    }
    tjhandle handle = tjInitCompress();
    // A null buffer of size 0 makes TurboJPEG allocate the output itself, which is why it is
    // released with tjFree once its bytes are in the string.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The 0 after the width is the pitch and means rows packed without padding, as `pixels` is
    // laid out.
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, 0);
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

int write_photos(const char* folder, long rows)
{
    const std::string photos = std::string(folder) + "/照片";
    std::filesystem::create_directories(std::filesystem::u8path(photos));
    lxw_workbook* workbook = workbook_new((std::string(folder) + "/名单.xlsx").c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "名单");
    const char* headers[] = {"姓名", "部门", "工号", "照片", "核验网址"};
    write_headers(sheet, headers);
    for (long r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        const std::string name = "照片/" + n + ".jpg";
        if (!write_new(std::string(folder) + "/" + name, photo_jpeg(static_cast<unsigned>(r))))
            return 1;
        const lxw_row_t row = static_cast<lxw_row_t>(r);
        worksheet_write_string(sheet, row, 0, ("员工" + n).c_str(), nullptr);
        worksheet_write_string(sheet, row, 1, r % 2 ? "技术部" : "财务部", nullptr);
        worksheet_write_string(sheet, row, 2, ("A" + n).c_str(), nullptr);
        worksheet_write_string(sheet, row, 3, name.c_str(), nullptr);
        worksheet_write_string(sheet, row, 4, ("https://example.com/verify/A" + n).c_str(), nullptr);
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}

// The document is read once and each photo in its turn, so a row costs one read and two writes.
int copy_with_photos(const char* file, const char* folder, const char* out, long rows)
{
    const std::string document = read_whole(file);
    for (long i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        const std::string photo = read_whole(std::string(folder) + "/照片/" + n + ".jpg");
        // Stops at the first row that fails; the files of the rows before it stay.
        if (document.empty() || photo.empty() || !write_new(std::string(out) + "/" + n + ".docx", document)
            || !write_new(std::string(out) + "/" + n + ".jpg", photo))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 5 && mode == "bigger")
        return write_bigger_template(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && mode == "inline")
        return write_inline_strings(argv[2], argv[3]);
    if (argc == 5 && mode == "copy")
        return copy_file(argv[2], argv[3], std::strtol(argv[4], nullptr, 10));
    if (argc == 4 && mode == "photos")
        return write_photos(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 6 && mode == "copy-photos")
        return copy_with_photos(argv[2], argv[3], argv[4], std::strtol(argv[5], nullptr, 10));
    if (argc == 4 && mode == "contract")
        return write_contract_rows(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 4 && mode == "orders") {
        const std::string path = argv[2];
        const long rows = std::strtol(argv[3], nullptr, 10);
        const std::string plain = path.substr(0, path.rfind('.')) + "-plain.xlsx";
        return write_orders(path, rows, true) || write_orders(plain, rows, false);
    }
    if (argc != 4 || mode != "sheet") {
        std::fprintf(stderr, "usage: bench_fixtures sheet|contract|orders OUTPUT.xlsx ROWS | bigger IN.docx OUT.docx N | "
                             "inline IN.xlsx OUT.xlsx | copy FILE FOLDER N\n");
        return 2;
    }
    const long rows = std::strtol(argv[3], nullptr, 10);
    lxw_workbook* workbook = workbook_new(argv[2]);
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
