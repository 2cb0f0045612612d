// The peer of `rowquill-cli sheet`: SheetJS reads a workbook and prints its
// first sheet as the same JSON (file, sheets, sheet, headers, data rows of
// text). node sheetjs-sheet.js WORKBOOK
const XLSX = require('xlsx');
const file = process.argv[2];
const workbook = XLSX.readFile(file, { cellDates: true });
const name = workbook.SheetNames[0];
const rows = XLSX.utils.sheet_to_json(workbook.Sheets[name], { header: 1, raw: false, defval: '' });
const headers = rows.length > 0 ? rows[0] : [];
const width = headers.length;
const data = rows.slice(1).map((row) => {
    const cells = row.map(String);
    while (cells.length < width)
        cells.push('');
    return cells;
});
process.stdout.write(JSON.stringify({ file, sheets: workbook.SheetNames, sheet: name, headers, data }) + '\n');
