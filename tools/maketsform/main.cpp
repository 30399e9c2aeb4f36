// The stamp page template: a JIS B4 page with a title, labels at the left and
// room at x 125 for the five stamp lines (box tops 350, 380, 410, 600 and 630
// points from the top), and the visible signature's area, 250 x 60 points with
// its lower-left corner at x 125, y 179 from the bottom. The stamp lines are
// placed from the top and the signature from the bottom; a page this tall keeps
// the two apart (on A4 they would overlap).
#include <podofo/podofo.h>

#include <cstdio>
#include <string>

using namespace PoDoFo;

namespace {

const char* kFontFile = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";

PdfString text(const char* utf8) { return PdfString(reinterpret_cast<const pdf_utf8*>(utf8)); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: maketsform OUTPUT.pdf\n");
        return 2;
    }
    try {
        PdfMemDocument doc;
        // JIS B4: 257 x 364 mm.
        PdfPage* page = doc.CreatePage(PdfRect(0.0, 0.0, 728.50, 1031.81));
        const double height = page->GetMediaBox().GetHeight();
        const double width = page->GetMediaBox().GetWidth();
        auto top = [height](double y) { return height - y; };

        PdfFont* font = doc.CreateFontSubset(
            "IPAexGothic", false, false, false, new PdfIdentityEncoding(0, 0xffff, true), kFontFile);
        if (!font) {
            std::fprintf(stderr, "cannot load %s\n", kFontFile);
            return 1;
        }

        PdfPainter painter;
        painter.SetPage(page);

        // Title.
        font->SetFontSize(20.0f);
        painter.SetFont(font);
        painter.SetColor(0.1, 0.1, 0.1);
        const PdfString title = text("タイムスタンプ付与記録");
        const double titleWidth = font->GetFontMetrics()->StringWidth(title);
        painter.DrawText((width - titleWidth) / 2.0, top(90), title);
        painter.SetStrokingColor(0.3, 0.3, 0.3);
        painter.SetStrokeWidth(1.0);
        painter.DrawLine(40, top(105), width - 40, top(105));

        font->SetFontSize(9.0f);
        painter.SetFont(font);
        painter.SetColor(0.25, 0.25, 0.25);
        painter.DrawText(
            40, top(128), text("この PDF には、記録した書類とタイムスタンプ情報 (tsaInfo.xml) が添付されています。"));
        painter.DrawText(40, top(142), text("添付ファイルは PDF ビューアの添付ファイル一覧から取り出せます。"));

        // Section headings and labels; the values are written at x 125 when a document is stamped.
        auto heading = [&](double y, const char* caption) {
            font->SetFontSize(12.0f);
            painter.SetFont(font);
            painter.SetColor(0.1, 0.1, 0.1);
            painter.DrawText(40, top(y), text(caption));
            painter.SetStrokingColor(0.6, 0.6, 0.6);
            painter.SetStrokeWidth(0.5);
            painter.DrawLine(40, top(y + 8), width - 40, top(y + 8));
        };
        auto label = [&](double baselineFromBottom, const char* caption) {
            font->SetFontSize(10.0f);
            painter.SetFont(font);
            painter.SetColor(0.35, 0.35, 0.35);
            painter.DrawText(45, baselineFromBottom, text(caption));
        };
        // On the baseline of an 11-point value written in a box whose top is boxTop.
        auto boxLabel = [&](double boxTop, const char* caption) { label(top(boxTop + 9.7), caption); };

        heading(325, "記録した書類");
        boxLabel(350, "ファイル名");
        boxLabel(380, "サイズ");
        boxLabel(410, "ハッシュ値");

        heading(575, "電子署名とタイムスタンプ");
        boxLabel(600, "証明書発行者");
        boxLabel(630, "時刻認証局");
        // The visible signature is drawn at x 125, from y 179 (from the bottom) 60 points upward.
        label(179 + 60 - 16, "電子署名");

        painter.FinishPage();

        doc.GetInfo()->SetTitle(text("TSForm"));
        doc.GetInfo()->SetCreator(PdfString("maketsform"));
        doc.Write(argv[1]);
    } catch (const PdfError& e) {
        std::fprintf(stderr, "PDF error %d\n", static_cast<int>(e.GetError()));
        return 1;
    }
    return 0;
}
