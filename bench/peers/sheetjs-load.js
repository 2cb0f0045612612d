// The peer reader: SheetJS loads a workbook and turns its first sheet into rows
// of text, as Rowquill's sheet table holds them. node sheetjs-load.js WORKBOOK
const XLSX = require('xlsx');
const workbook = XLSX.readFile(process.argv[2], { cellDates: true });
const sheet = workbook.Sheets[workbook.SheetNames[0]];
const rows = XLSX.utils.sheet_to_json(sheet, { header: 1, raw: false, defval: '' });
process.stdout.write(`${rows.length - 1}\n`);
