// The import of the public medicine database: its value parsers, the shared sample of real
// rows checked field by field against values read by hand from the files, the awkward lines
// of a small fixture, and all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/dbf_file.h"
#include "engine/table_writer.h"
#include "import/bdpm_import.h"
#include "import/places.h"
#include "platform/file.h"
#include "platform/text.h"
#include "test_util.h"

using bdpm::ImportOptions;
using bdpm::ImportReport;

namespace {

// Set at build time by a preprocessor macro; the tests read its 2022 and 2026 subfolders and never
// write into it.
const std::string kSample = VELMORA_SAMPLE_DIR;

using Row = std::map<std::string, std::string>;

// Every record of a table by the value of its first field: field name -> trimmed UTF-8 text.
std::map<std::string, Row> ReadTable(const std::string& path) {
  // Opened read-only, and closed again before returning, so later imports in the same test can
  // replace the table.
  dbf::TDbfFile file(path);
  file.SetMode(dbf::amReadOnly);
  file.OpenTable();
  std::map<std::string, Row> rows;
  // One buffer of one record's byte size, reused for every record; each field is sliced out of it
  // by its Offset and Size.
  std::vector<uint8_t> record(file.RecordSize());
  // Records are numbered from 1 to RecordCount, so a table without records gives an empty map.
  for (uint32_t n = 1; n <= file.RecordCount(); ++n) {
    // EXPECT rather than ASSERT: a short read is reported and the loop still goes on to the next
    // record.
    EXPECT_EQ(file.ReadRecords(n, 1, record.data()), 1u);
    Row row;
    std::string first;
    for (int f = 0; f < file.FieldDefs().Count(); ++f) {
      const auto& d = file.FieldDefs()[f];
      // The field's bytes are converted from the table's own code page, so the tests compare
      // against UTF-8 literals whatever the table's encoding.
      std::string text = plat::ToUtf8(file.TableCodePage(),
                                      std::string_view(reinterpret_cast<const char*>(record.data()) + d.Offset, size_t(d.Size())));
      // Trailing spaces go first; on an all-space field find_last_not_of gives npos, and npos + 1
      // wraps to 0, which empties it.
      text.erase(text.find_last_not_of(' ') + 1);
      // On an empty string find_first_not_of gives npos, and taking the min with size keeps erase
      // in range; "  ab" loses 2 characters.
      text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
      if (f == 0) first = text;
      row[d.FieldName()] = text;
    }
    // Records with equal first fields overwrite each other, so a check such as rows.size() == 749
    // also shows the keys are distinct.
    rows[first] = row;
  }
  file.CloseTable();
  return rows;
}

// The report's version becomes "BDPM " followed by options.version, as the sample test checks; atc
// defaults to an empty path.
ImportReport ImportInto(const std::string& source, const std::string& target, const std::string& atc = "") {
  ImportOptions options;
  options.source_dir = source;
  options.target_dir = target;
  options.atc_file = atc;
  options.version = "01/06/2022";
  return bdpm::Import(options);
}

// Writes the text as given or, when windows_1252 is set, converted to code page 1252, so the
// fixture holds files in both encodings.
void WriteText(const std::string& path, const std::string& utf8, bool windows_1252 = false) {
  std::string bytes = utf8;
  if (windows_1252) plat::FromUtf8(1252, utf8, bytes);
  testutil::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Linear search by the file name exactly as the import reports it; null when that file is not
// listed, hence the ASSERT_NE before most uses.
const bdpm::FileReport* FileNamed(const ImportReport& report, const std::string& name) {
  for (const auto& f : report.files)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace

TEST(ImportParsers, PricesUnitCountsAndBenefitLevels) {
  // A comma is the decimal mark only when one or two digits follow it, so "12,5" is 12.5 and
  // "1,466,29" is 1466.29, while "1,466" is 1466. Other commas, dots and spaces group thousands.
  // Empty or non-numeric text fails.
  const struct {
    const char* text;
    bool ok;
    double value;
  } prices[] = {{"2,65", true, 2.65},       {"1,466,29", true, 1466.29}, {"4 417,08", true, 4417.08},
                {"12,5", true, 12.5},       {"1.466,29", true, 1466.29}, {"3", true, 3},
                {"1,466", true, 1466},      {"", false, 0},              {"gratuit", false, 0},
                {"4\xC2\xA0" "417,08", true, 4417.08}};
  for (const auto& c : prices) {
    // v starts at -1, so a success that leaves v unwritten shows up; on failure v is not checked.
    double v = -1;
    EXPECT_EQ(bdpm::ParsePrice(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  // A unit count is boxes times units per box: 3 x 10 = 30. A missing box count counts as one, "1
  // 000" is a thousand, and a multiple pack gives 112 either way (14 x 8 or 2 x 56). Millilitres
  // count containers, so 10 ampoules give 10. A weight in grams, or no count at all, gives 0.
  const struct {
    const char* label;
    int units;
  } labels[] = {
      {"plaquette(s) PVC aluminium de 30 comprimé(s)", 30},
      {"3 plaquette(s) thermoformée(s) PVC de 10 comprimé(s)", 30},
      {"28 plaquette(s) thermoformée(s) PVC PVDC aluminium de 1 comprimé(s)", 28},
      {"14 plaquettes aluminium de 8 comprimés (emballage multiple : 2 x 56)", 112},
      {"1 flacon(s) polyéthylène de 1 000 comprimé(s)", 1000},
      {"10 ampoule(s) en verre brun de 4 ml", 10},
      {"1 flacon(s) de 30 ml", 1},
      {"1 inhalateur multidose (Easyhaler) de 120 dose(s)", 120},
      {"1 seringue(s) préremplie(s) en verre de 0,5 ml", 1},
      {"flacon(s) en verre brun avec cuillère-mesure de 5,1 g", 0},
      {"plaquette(s) thermoformée(s) PVC comprimé(s)", 0},
  };
  for (const auto& c : labels) EXPECT_EQ(bdpm::UnitCount(c.label), c.units) << c.label;
  // Each benefit level maps to a three-letter code; a leading space is tolerated, and empty or
  // unknown text gives an empty code.
  const struct {
    const char* level;
    const char* code;
  } levels[] = {{"Important", "IMP"}, {"Modéré", "MOD"}, {"Faible", "FAI"}, {"Insuffisant", "INS"},
                {" Non précisé", "NON"}, {"", ""}, {"Ok", ""}};
  for (const auto& c : levels) EXPECT_EQ(bdpm::BenefitCode(c.level), c.code) << c.level;
}

// Presentations of the 2022 sample, each value read by hand from its lines: a price with a
// thousands comma, a count of boxes times units, several holders, a combination with
// therapeutic fractions, no price, a reference product and its generic with the price
// difference, a substitutable generic whose two benefit opinions of one day differ, a narcotic,
// several benefit opinions of which the latest counts.
TEST(ImportSample, PresentationsCarryTheValuesOfTheirLines) {
  testutil::TempDir dir;
  // Each run writes into a fresh temporary folder, so no table from an earlier run is compared.
  const ImportReport report = ImportInto(kSample + "/2022", dir.Path());
  EXPECT_EQ(report.presentations, 749u);
  EXPECT_EQ(report.medicines, 480u);
  // left_out counts presentations that were not imported, such as the one that is not marketed,
  // checked below.
  EXPECT_EQ(report.left_out, 154u);
  EXPECT_EQ(report.version, "BDPM 01/06/2022");
  // ReadTable keys GET.DBF rows by their first field, which the cases show to be the seven-digit
  // CIP code.
  const auto rows = ReadTable(dir.File("GET.DBF"));
  ASSERT_EQ(rows.size(), 749u);
  // PRIXUNI is PRIX over NOUNI with three decimals: 4417.08 / 112 = 39.438 and 216.80 / 28 =
  // 7.743. ECARTPRIX is the price minus the reference's PRIXLIST: 2.55 - 2.65 = -0.10 gives FLECHE
  // "-", while 0.00 leaves it empty.
  const struct {
    const char* cip;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"3014421",
       {{"NOM_COMMER", "LYNPARZA 150 mg"}, {"FORME", "comprimé pelliculé"}, {"PRINCI", "OLAPARIB"},
        {"DOS", "150 mg"}, {"PRIX", "4417.08"}, {"NOUNI", "112"}, {"PRIXUNI", "39.438"}, {"SMRINS", "IMP"},
        {"LISTCONV", "1"}, {"LABORATOIR", "ASTRAZENECA AB"}, {"VO", "orale"}, {"REPERT", ""}}},
      {"3005741",
       {{"LABORATOIR", "MYLAN SAS, MYLAN PHARMACEUTICALS (IRLANDE)"}, {"PRINCI", "CINACALCET"}, {"DOS", "90 mg"},
        {"NOUNI", "28"}, {"PRIX", "216.80"}, {"PRIXUNI", "7.743"}}},
      {"3009577",
       {{"PRINCI", "CHOLÉCALCIFÉROL + ALENDRONATE ACIDE ANHYDRE"}, {"DOS", "0,14 mg (5600 UI) + 70 mg"},
        {"NOUNI", "4"}, {"PRIX", "5.85"}, {"NOM_COMMER", "ACIDE ALENDRONIQUE/VITAMINE D3 TEVA SANTE 70 mg/5600 UI"}}},
      {"2796842",
       {{"PRIX", ""}, {"PRIXUNI", ""}, {"NOUNI", "100"}, {"PRINCI", "METFORMINE BASE"}, {"DOS", "390 mg"},
        {"REPERT", "G"}, {"NUSOUSGROU", "31"}, {"SMRINS", "IMP"}}},
      {"3421021",
       {{"REPERT", "R"}, {"NUSOUSGROU", "434"}, {"NUORDRE", "1"}, {"PRIXLIST", "2.65"}, {"ECARTPRIX", "0.00"},
        {"FLECHE", ""}, {"NOM_COMMER", "AMAREL 1 mg"}}},
      {"3747165",
       {{"REPERT", "G"}, {"NUSOUSGROU", "434"}, {"NUORDRE", "7"}, {"PRIXLIST", "2.65"}, {"ECARTPRIX", "-0.10"},
        {"FLECHE", "-"}, {"PRIX", "2.55"}, {"PRINCI", "GLIMÉPIRIDE"}}},
      {"3863196", {{"REPERT", "S"}, {"SMRINS", "IMP"}, {"PRINCI", "CHLORHYDRATE D'ALFUZOSINE"}}},
      {"3006896", {{"LISTCONV", "S"}, {"FORME", "gélule"}, {"NOUNI", "14"}}},
  };
  for (const auto& c : cases) {
    const auto it = rows.find(c.cip);
    ASSERT_NE(it, rows.end()) << c.cip;
    // at() throws when a field is missing, which gtest reports as a failure instead of comparing
    // against an empty value.
    for (const auto& [field, value] : c.fields) EXPECT_EQ(it->second.at(field), value) << c.cip << " " << field;
    EXPECT_EQ(it->second.at("VERSION"), "BDPM 01/06/2022");
  }
  // A presentation that is not marketed is left out.
  EXPECT_EQ(rows.count("3005742"), 0u);
  // Medicines of the generic file missing from CIS_bdpm are counted, not used.
  const bdpm::FileReport* gener = FileNamed(report, "CIS_GENER_bdpm.txt");
  ASSERT_NE(gener, nullptr);
  // 66 of the file's 500 lines name a medicine absent from CIS_bdpm.
  EXPECT_EQ(gener->orphans, 66u);
  EXPECT_EQ(gener->lines, 500u);
  // The report says it all in French.
  const std::string text = report.Text();
  EXPECT_NE(text.find("749 présentations de 480 médicaments importées"), std::string::npos) << text;
  EXPECT_NE(text.find("CIS_GENER_bdpm.txt (Windows-1252) : 500 lignes"), std::string::npos) << text;
}

// The 2026 download: CIS_CIP_bdpm in UTF-8 with LF, CIS_bdpm in Windows-1252 with CRLF; both
// read alike.
TEST(ImportSample, EachFileIsReadInTheEncodingItsBytesShow) {
  // Only these three files are copied; the import still succeeds, so the other files may be
  // absent.
  testutil::TempDir source, target;
  for (const char* name : {"CIS_bdpm.txt", "CIS_CIP_bdpm.txt"})
    std::filesystem::copy_file(kSample + "/2026/" + name, source.File(name));
  std::filesystem::copy_file(kSample + "/2022/CIS_COMPO_bdpm.txt", source.File("CIS_COMPO_bdpm.txt"));
  const ImportReport report = ImportInto(source.Path(), target.Path());
  ASSERT_NE(FileNamed(report, "CIS_CIP_bdpm.txt"), nullptr);
  // Each file's encoding is reported separately, judged from that file's bytes.
  EXPECT_EQ(FileNamed(report, "CIS_CIP_bdpm.txt")->encoding, "UTF-8");
  EXPECT_EQ(FileNamed(report, "CIS_bdpm.txt")->encoding, "Windows-1252");
  EXPECT_GT(report.presentations, 500u);
  size_t accented = 0;
  for (const auto& [cip, row] : ReadTable(target.File("GET.DBF"))) {
    // npos means valid UTF-8; a Windows-1252 byte copied through unconverted would be found here.
    EXPECT_EQ(plat::InvalidUtf8At(row.at("PRE")), std::string::npos);
    // UTF-8 accents taken for Windows-1252 bytes come out starting with Ã; its absence shows the
    // UTF-8 file was not converted a second time.
    EXPECT_EQ(row.at("PRE").find("Ã"), std::string::npos) << "read twice as UTF-8: " << row.at("PRE");
    // Counting accented rows makes sure the checks above ran over text that has accents at all.
    accented += row.at("PRE").find("comprimé") != std::string::npos;
    EXPECT_EQ(row.at("FORME").find("Ã"), std::string::npos) << row.at("FORME");
  }
  EXPECT_GT(accented, 100u);
}

namespace {

// A folder of small files with the awkward lines, named as a download may name them.
void WriteFixture(const std::string& dir) {
  // The medicine file's name differs in case and carries a suffix; the report lists it under this
  // name. It has four good lines, an empty one and a two-field line, the sixth physical line. "
  // LABO A ; LABO B" becomes "LABO A, LABO B", and "orale;sublinguale" becomes "orale,
  // sublinguale".
  WriteText(dir + "/cis_bdpm_20260501.TXT",
            "60000001\tREFERA 10 mg, comprimé\tcomprimé\torale\tAutorisation active\tProcédure nationale\t"
            "Commercialisée\t01/01/2000\t\t\t LABO A ; LABO B\tNon\r\n"
            "60000002\tGENERA 10 mg, comprimé\tcomprimé\torale;sublinguale\tAutorisation active\tProcédure nationale\t"
            "Commercialisée\t01/01/2000\t\t\t LABO C\tNon\r\n"
            "60000003\tCOMPLEMA 5 mg, comprimé sécable\tcomprimé sécable\torale\tAutorisation active\tProcédure "
            "nationale\tCommercialisée\t01/01/2000\t\t\t LABO D\tNon\r\n"
            "60000004\tSOLOA 10 mg, comprimé\tcomprimé\torale\tAutorisation active\tProcédure nationale\t"
            "Commercialisée\t01/01/2000\t\t\t LABO E\tNon\r\n"
            "\r\n"
            "abc\tillisible\r\n",
            true);
  // UTF-8 with LF line ends; 69999999 is unknown to the medicine file, so it is the one orphan
  // counted for this file.
  WriteText(dir + "/CIS_COMPO_bdpm.txt",
            "60000001\tcomprimé\t1\tSUBSTANCIUM\t10 mg\tun comprimé\tSA\t1\t\n"
            "60000002\tcomprimé\t1\tSUBSTANCIUM\t10 mg\tun comprimé\tSA\t1\t\n"
            "60000003\tcomprimé\t1\tSUBSTANCIUM\t5 mg\tun comprimé\tSA\t1\t\n"
            "60000004\tcomprimé\t1\tSUBSTANCIUM\t10 mg\tun comprimé\tSA\t1\t\n"
            "69999999\tcomprimé\t1\tORPHELINUM\t10 mg\tun comprimé\tSA\t1\t\n");
  // A group label with a TAB in it: the line has one field too many.
  WriteText(dir + "/CIS_GENER_bdpm.txt",
            "7\tSUBSTANCIUM 10 mg - REFERA\t10 mg, comprimé\t60000001\t0\t1\t\r\n"
            "7\tSUBSTANCIUM 10 mg - REFERA 10 mg, comprimé\t60000002\t1\t2\t\r\n"
            "7\tSUBSTANCIUM 10 mg - REFERA 10 mg, comprimé\t60000003\t2\t3\t\r\n",
            true);
  // Prescription conditions: "liste II" gives LISTCONV 2 and "Stupéfiants" gives S, as the cases
  // for 1000001 and 1000003 check.
  WriteText(dir + "/CIS_CPD_bdpm.txt",
            "60000001\tliste II\r\n60000002\tmédicament d'exception\r\n60000003\tStupéfiants\r\n", true);
  // Three opinions on one medicine, not in date order: the latest (20200101, Faible) wins, so
  // SMRINS is FAI and neither Important nor Modéré.
  WriteText(dir + "/CIS_HAS_SMR_bdpm.txt",
            "60000001\tCT-1\tInscription (CT)\t20100101\tImportant\tavis\r\n"
            "60000001\tCT-2\tRéévaluation SMR\t20200101\tFaible\tavis\r\n"
            "60000001\tCT-0\tInscription (CT)\t20150101\tModéré\tavis\r\n",
            true);
  // 1000001 gives 10.00 / 30 = 0.333 a unit. 1000002 writes its rate without a space and costs
  // 6.00 less than the reference. "1,234,50" reads 1234.50, and 1000004 has no price. 1000005 has
  // stopped being marketed, 1000006 belongs to the orphan medicine, and the last line has an
  // unreadable CIP7.
  WriteText(dir + "/CIS_CIP_bdpm.txt",
            "60000001\t1000001\tplaquette(s) de 30 comprimé(s)\tPrésentation active\tDéclaration de "
            "commercialisation\t01/01/2020\t3400910000011\toui\t65 %\t10,00\t11,02\t1,02\t\n"
            "60000002\t1000002\tplaquette(s) de 30 comprimé(s)\tPrésentation active\tDéclaration de "
            "commercialisation\t01/01/2020\t3400910000028\toui\t65%\t4,00\t5,02\t1,02\t\n"
            "60000003\t1000003\tplaquette(s) de 60 comprimé(s)\tPrésentation active\tDéclaration de "
            "commercialisation\t01/01/2020\t3400910000035\toui\t65%\t1,234,50\t\t\t\n"
            "60000004\t1000004\tflacon(s) de 30 comprimé(s)\tPrésentation active\tDéclaration de "
            "commercialisation\t01/01/2020\t3400910000042\toui\t\t\t\t\t\n"
            "60000001\t1000005\tplaquette(s) de 90 comprimé(s)\tPrésentation active\tDéclaration d'arrêt de "
            "commercialisation\t01/01/2020\t3400910000059\toui\t65%\t25,00\t\t\t\n"
            "69999999\t1000006\tplaquette(s) de 30 comprimé(s)\tPrésentation active\tDéclaration de "
            "commercialisation\t01/01/2020\t3400910000066\toui\t65%\t1,00\t\t\t\n"
            "60000002\tABC\tplaquette(s)\tPrésentation active\tDéclaration de commercialisation\n");
  // Codes for the reference only: its generic takes the group's, the medicine of the same
  // substance outside the group takes it from the substances.
  WriteText(dir + "/atc.txt", "60000001\tC10AA01\tREFERA\thttps://example\n60000002\tC1O\tGENERA\t\n");
}

}  // namespace

TEST(ImportFixture, AwkwardLinesAreReadOrReportedWithTheirNumbers) {
  // labels holds a class list table in the shape the import reads labels from.
  testutil::TempDir source, target, labels;
  WriteFixture(source.Path());
  {
    // The program's class list names two of the classes.
    dbf::TTableWriter classes(labels.File("GET_ATC.DBF"), {{"CODE_AT2", 'C', 7, 0}, {"LIBELLE_AT", 'C', 80, 0}});
    // Only C and C10AA get labels; the other classes used keep their code as label.
    for (const auto& [code, label] : {std::pair{"C", "SYSTEME CARDIO-VASCULAIRE"}, {"C10AA", "INHIBITEURS DE LA HMG COA REDUCTASE"}}) {
      // Each record is written between Begin and End.
      classes.Begin();
      classes.Text("CODE_AT2", code);
      classes.Text("LIBELLE_AT", label);
      classes.End();
    }
    // Closed inside the block, before the import reads the folder.
    classes.Close();
  }
  ImportOptions options;
  options.source_dir = source.Path();
  options.target_dir = target.Path();
  options.atc_file = source.File("atc.txt");
  options.label_dirs = {labels.Path()};
  std::vector<int> progress;
  // Every percent reported is recorded so the test can check they never go down and end at 100.
  options.progress = [&](int percent, const std::string&) { progress.push_back(percent); };
  const ImportReport report = bdpm::Import(options);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);

  const auto rows = ReadTable(target.File("GET.DBF"));
  // Four of the six CIP lines remain: the one no longer marketed, the orphan and the one with an
  // unreadable CIP7 are dropped.
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    const char* cip;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"1000001",
       {{"LABORATOIR", "LABO A, LABO B"}, {"LISTCONV", "2"}, {"SMRINS", "FAI"}, {"REPERT", "R"},
        {"NUSOUSGROU", "7"}, {"PRIX", "10.00"}, {"PRIXUNI", "0.333"}, {"CODE_AT2", "C10AA01"}, {"COD3", "C10"},
        {"NOM_COMMER", "REFERA 10 mg"}, {"FORME", "comprimé"}}},
      {"1000002",
       {{"SI", "CE"}, {"REPERT", "G"}, {"VO", "orale, sublinguale"}, {"ECARTPRIX", "-6.00"}, {"PRIXLIST", "10.00"},
        {"FLECHE", "-"}, {"ECT", "L"}, {"CODE_AT2", "C10AA01"}}},
      {"1000003",
       {{"LISTCONV", "S"}, {"REPERT", "C"}, {"PRIX", "1234.50"}, {"NOUNI", "60"}, {"PRIXLIST", ""},
        {"ECARTPRIX", ""}, {"CODE_AT2", "C10AA01"}, {"NOM_COMMER", "COMPLEMA 5 mg"}}},
      {"1000004", {{"PRIX", ""}, {"REPERT", ""}, {"NUSOUSGROU", ""}, {"CODE_AT2", "C10AA01"}, {"SMRINS", ""}}},
  };
  for (const auto& c : cases) {
    const auto it = rows.find(c.cip);
    ASSERT_NE(it, rows.end()) << c.cip;
    for (const auto& [field, value] : c.fields) EXPECT_EQ(it->second.at(field), value) << c.cip << " " << field;
  }
  // 1000001 from the file; 1000002 (whose code in the file, C1O, is no code) and 1000003 from
  // the group; 1000004 from the same substance.
  EXPECT_EQ(report.atc_direct, 1u);
  // The four counts add up to the four rows imported.
  EXPECT_EQ(report.atc_from_group, 2u);
  EXPECT_EQ(report.atc_from_substances, 1u);
  EXPECT_EQ(report.atc_none, 0u);

  // Every class used and its ancestors, labelled from the program's list where it can be.
  const auto classes = ReadTable(target.File("GET_ATC.DBF"));
  std::map<std::string, std::string> labels_read;
  for (const auto& [code, row] : classes) labels_read[code] = row.at("LIBELLE_AT");
  // Every class used brings its ancestors by prefix length: C10AA01 gives C, C10, C10A and C10AA.
  EXPECT_EQ(labels_read, (std::map<std::string, std::string>{{"C", "SYSTEME CARDIO-VASCULAIRE"},
                                                             {"C10", "C10"},
                                                             {"C10A", "C10A"},
                                                             {"C10AA", "INHIBITEURS DE LA HMG COA REDUCTASE"},
                                                             {"C10AA01", "C10AA01"}}));
  // C10, C10A and C10AA01 are absent from the list, hence three unlabelled.
  EXPECT_EQ(report.classes_unlabelled, 3u);
  EXPECT_TRUE(plat::FileExists(target.File("GET_NOT.DBF")));
  // The notes table is created even though no earlier notes existed, so none are reported kept.
  EXPECT_FALSE(report.notes_kept);

  const bdpm::FileReport* cis = FileNamed(report, "cis_bdpm_20260501.TXT");
  ASSERT_NE(cis, nullptr);
  EXPECT_EQ(cis->lines, 5u);
  EXPECT_EQ(cis->used, 4u);
  // Each example pairs a line number with the reason the line was refused.
  EXPECT_EQ(cis->examples, (std::vector<std::pair<uint64_t, std::string>>{{6, "trop peu de champs (2)"}}));
  const bdpm::FileReport* gener = FileNamed(report, "CIS_GENER_bdpm.txt");
  ASSERT_NE(gener, nullptr);
  EXPECT_EQ(gener->used, 3u) << "the label with a TAB is read";
  const bdpm::FileReport* cip = FileNamed(report, "CIS_CIP_bdpm.txt");
  ASSERT_NE(cip, nullptr);
  EXPECT_EQ(cip->orphans, 1u);
  EXPECT_EQ(cip->skipped.at("code CIP7 illisible"), 1u);
  EXPECT_EQ(report.left_out, 1u);
  EXPECT_EQ(FileNamed(report, "CIS_COMPO_bdpm.txt")->orphans, 1u);
  EXPECT_EQ(FileNamed(report, "atc.txt")->skipped.at("code ATC invalide"), 1u);
}

// The old tables stay byte for byte when the import cannot finish: a required file missing,
// a rename refused, the tables held open for writing by another program. A second import
// keeps the user's class notes.
TEST(ImportFixture, AFailedImportLeavesTheOldTablesAndNotesAreKept) {
  testutil::TempDir source, target;
  WriteFixture(source.Path());
  // This first import produces the tables that every failed import below must leave untouched.
  ImportInto(source.Path(), target.Path());
  {
    // The user's note on a class.
    dbf::TTableWriter notes(target.File("GET_NOT.DBF"), {{"CODE_AT2", 'C', 7, 0}, {"NOTE", 'M', 10, 0}});
    // One note with a memo, so the notes table also has its GET_NOT.DBT file, checked after the
    // last import.
    notes.Begin();
    notes.Text("CODE_AT2", "C10AA01");
    notes.Memo("NOTE", "Ma note");
    notes.End();
    notes.Close();
  }
  // Maps each file name in the target to its bytes, so a comparison notices any file added,
  // removed or changed.
  auto snapshot = [&] {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& name : plat::ListDirectory(target.Path())) files[name] = testutil::ReadBytes(target.File(name));
    return files;
  };
  const auto before = snapshot();

  {
    testutil::TempDir partial;
    // Only CIS_CIP is present, so the import must stop because CIS_bdpm is missing.
    std::filesystem::copy_file(source.File("CIS_CIP_bdpm.txt"), partial.File("CIS_CIP_bdpm.txt"));
    try {
      ImportInto(partial.Path(), target.Path());
      ADD_FAILURE() << "imported without CIS_bdpm";
    } catch (const bdpm::EImportError& e) {
      EXPECT_NE(std::string(e.what()).find("CIS_bdpm est introuvable"), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(), before);
  }
  {
    // A first import into an empty folder whose last rename fails leaves the folder empty:
    // the tables moved in before it go again.
    testutil::TempDir empty;
    int renames = 0;
    // Returning true fails that event; renames++ == 3 is true on the fourth rename only. renames
    // ends at 4, so no rename is tried after the failing one.
    plat::SetFileEventHook([&](const plat::FileEvent& e) { return e.kind == plat::FileEvent::feRename && renames++ == 3; });
    EXPECT_THROW(ImportInto(source.Path(), empty.Path()), plat::EInOutError);
    // Cleared at once, or every later import in this test would see failing renames too.
    plat::SetFileEventHook(nullptr);
    EXPECT_EQ(renames, 4);
    EXPECT_EQ(plat::ListDirectory(empty.Path()), std::vector<std::string>{});
  }
  // The first and then the second rename into a folder that already has tables fails; each time
  // the folder must match the snapshot byte for byte.
  for (int failing_rename = 0; failing_rename < 2; ++failing_rename) {
    int renames = 0;
    plat::SetFileEventHook([&](const plat::FileEvent& e) {
      return e.kind == plat::FileEvent::feRename && renames++ == failing_rename;
    });
    EXPECT_THROW(ImportInto(source.Path(), target.Path(), source.File("atc.txt")), plat::EInOutError);
    plat::SetFileEventHook(nullptr);
    EXPECT_EQ(snapshot(), before) << "rename " << failing_rename;
  }
  {
    // Another handle holds GET.DBF open for writing for the whole block; the import must refuse
    // with a French message naming this.
    auto writer = plat::File::Open(target.File("GET.DBF"), plat::FileAccess::SharedReadWrite, false);
    try {
      ImportInto(source.Path(), target.Path());
      ADD_FAILURE() << "replaced a table open for writing";
    } catch (const bdpm::EImportError& e) {
      EXPECT_NE(std::string(e.what()).find("ouverte par un autre programme"), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(), before);
  }

  // The same import with nothing failing succeeds and keeps the user's notes.
  const ImportReport report = ImportInto(source.Path(), target.Path(), source.File("atc.txt"));
  EXPECT_TRUE(report.notes_kept);
  const auto after = snapshot();
  EXPECT_EQ(after.at("GET_NOT.DBF"), before.at("GET_NOT.DBF"));
  EXPECT_EQ(after.at("GET_NOT.DBT"), before.at("GET_NOT.DBT"));
  // The same number of files as before: no temporary file of the import is left in the folder.
  EXPECT_EQ(after.size(), before.size()) << "no file of the import is left behind";
  const auto rows = ReadTable(target.File("GET.DBF"));
  // 1000001 and 1000003 are both in C10AA01, the class that carries the note.
  EXPECT_EQ(rows.at("1000001").at("NOTE_CIP"), "O");
  EXPECT_EQ(rows.at("1000003").at("NOTE_CIP"), "O");
}

// Where the tables and settings live: the program's folder first when the user may write
// there; else the tables the user imported into the XDG data folder, else the installed ones.
TEST(Places, TheProgramFolderFirstWhenWritableElseTheUsersOwn) {
  testutil::TempDir home;
  // data and config stand for the user's data and settings folders under a temporary home.
  const std::string data = home.File("data"), config = home.File("config");
  // A writable program folder wins for everything. Otherwise settings go under config and imports
  // under data, while tables come from data only when a GET.DBF was imported there.
  const struct {
    bool writable;
    bool imported;  // GET.DBF in the user's data folder
    std::string tables, imports, settings;
  } cases[] = {
      {true, false, "/usr/lib/velmora", "/usr/lib/velmora", "/usr/lib/velmora"},
      {true, true, "/usr/lib/velmora", "/usr/lib/velmora", "/usr/lib/velmora"},
      {false, false, "/usr/lib/velmora", data + "/velmora", config + "/velmora"},
      {false, true, data + "/velmora", data + "/velmora", config + "/velmora"},
  };
  for (const auto& c : cases) {
    // Removed before each case, so a case without imported tables starts from no data folder.
    std::filesystem::remove_all(data);
    if (c.imported) {
      std::filesystem::create_directories(data + "/velmora");
      // Written in lowercase; the case still counts as imported.
      WriteText(data + "/velmora/get.dbf", "");  // found whatever its case
    }
    const bdpm::Places places = bdpm::ChoosePlaces("/usr/lib/velmora", c.writable, data, config);
    EXPECT_EQ(places.tables, c.tables) << c.writable << c.imported;
    EXPECT_EQ(places.imports, c.imports) << c.writable << c.imported;
    EXPECT_EQ(places.settings, c.settings) << c.writable << c.imported;
  }
  // No home at all: the program's folder for everything.
  const bdpm::Places homeless = bdpm::ChoosePlaces("/usr/lib/velmora", false, "", "");
  EXPECT_EQ(homeless.tables, "/usr/lib/velmora");
  EXPECT_EQ(homeless.settings, "/usr/lib/velmora");
}
