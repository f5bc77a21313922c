// velnora-skin-shot: renders a layout of the installer's skin to a PNG
// without a display, optionally after changing controls, and can list
// every named control with its class and box.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource.h"
#include "ui/backend/offscreen.h"
#include "ui/paint_manager.h"

namespace {

// Renders one skin layout to a PNG in a single pass through main. Arguments are first sorted into
// settings, positional paths and a list of pending control changes; nothing is loaded until they
// have passed the usage checks. The skin zip is then registered, the layout loaded from it, the
// client size set, and the changes applied by name in command-line order before rendering. Exit
// code 2 means bad usage, and 1 means that loading, a change or writing failed.
constexpr char kUsage[] =
    "usage: velnora-skin-shot [options] LAYOUT OUT.png\n"
    "  --skin ZIP            read the skin from ZIP instead of the built-in one\n"
    "  --scale S             device pixels per layout unit (1, 1.25, 1.5, 2)\n"
    "  --size W,H            client size (default: the layout's)\n"
    "  --text NAME=TEXT      set a control's text\n"
    "  --show NAME | --hide NAME\n"
    "  --select NAME | --unselect NAME     option state\n"
    "  --enable NAME | --disable NAME\n"
    "  --value NAME=N        progress value\n"
    "  --bkimage NAME=IMAGE  background image\n"
    "  --padding NAME=L,T,R,B\n"
    "  --hot NAME | --focus NAME           draw as under the pointer / focused\n"
    "  --boxes               print name, class and box of every named control\n";

// One pending control change, kept as text because the controls do not exist until the layout is
// loaded. For options without a NAME=VALUE form, value stays empty.
struct Change {
  std::string option;
  std::string name;
  std::string value;
};

// Walks the tree depth first, parent before children. An unnamed container prints no line itself,
// but its children are still visited.
void PrintBoxes(ui::CControlUI* c) {
  if (!c->GetName().empty()) {
    const ui::RECT& r = c->GetPos();
    std::printf("%s\t%.*s\t%d,%d,%d,%d\t%s\n", c->GetName().c_str(), static_cast<int>(c->GetClass().size()),
                c->GetClass().data(), r.left, r.top, r.right, r.bottom, c->IsShownInTree() ? "shown" : "hidden");
  }
  if (auto* box = dynamic_cast<ui::CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i) PrintBoxes(box->GetItemAt(i));
}

// Returns false when the control is missing, has the wrong class for the option, or its padding
// does not parse; main then stops before writing the PNG.
bool Apply(ui::CPaintManagerUI& pm, const Change& ch) {
  ui::CControlUI* c = pm.FindControl(ch.name);
  if (!c) {
    std::fprintf(stderr, "velnora-skin-shot: no control named %s\n", ch.name.c_str());
    return false;
  }
  const std::string& o = ch.option;
  if (o == "--text") c->SetText(ch.value);
  else if (o == "--show") c->SetVisible(true);
  else if (o == "--hide") c->SetVisible(false);
  else if (o == "--enable") c->SetEnabled(true);
  else if (o == "--disable") c->SetEnabled(false);
  else if (o == "--bkimage") c->SetBkImage(ch.value);
  else if (o == "--padding") {
    auto r = ui::ParseRect(ch.value);
    if (!r) return false;
    c->SetPadding(*r);
  } else if (o == "--select" || o == "--unselect") {
    auto* option = dynamic_cast<ui::COptionUI*>(c);
    if (!option) return false;
    option->Selected(o == "--select");
  } else if (o == "--value") {
    auto* progress = dynamic_cast<ui::CProgressUI*>(c);
    if (!progress) return false;
    progress->SetValue(std::atoi(ch.value.c_str()));
  } else if (o == "--hot") {
    // Simulates the pointer at the centre of the control's box: left 10 and right 50 give x = 30.
    pm.OnMouseMove((c->GetPos().left + c->GetPos().right) / 2, (c->GetPos().top + c->GetPos().bottom) / 2);
  } else if (o == "--focus") {
    pm.SetFocus(c);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<Change> changes;
  std::vector<std::string> positional;
  std::string skin_path;
  std::string size_text;
  double scale = 1.0;
  bool boxes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the option's argument and advances i past it, so the loop does not read it again as an
    // option or a path.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::fputs(kUsage, stderr);
        std::exit(2);
      }
      return args[++i];
    };
    if (a == "--skin") skin_path = next();
    else if (a == "--scale") scale = std::atof(next().c_str());
    else if (a == "--size") size_text = next();
    else if (a == "--boxes") boxes = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.starts_with("--")) {
      const std::string v = next();
      const auto eq = v.find('=');
      const bool has_value = a == "--text" || a == "--value" || a == "--bkimage" || a == "--padding";
      if (has_value && eq == std::string::npos) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      // Splits at the first '=' only, so --text title=a=b gives the name "title" and the value
      // "a=b".
      changes.push_back({a, has_value ? v.substr(0, eq) : v, has_value ? v.substr(eq + 1) : ""});
    } else {
      positional.push_back(a);
    }
  }
  // atof yields 0 for text that is not a number, so --scale big also ends here.
  if (positional.size() != 2 || scale <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Declared at main's scope so that the buffer handed to SetResourceZip outlives layout loading
  // and rendering.
  std::string zip_bytes;
  if (!skin_path.empty()) {
    std::ifstream in(skin_path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    zip_bytes = std::move(data).str();
    if (!ui::CPaintManagerUI::SetResourceZip(zip_bytes.data(), zip_bytes.size())) {
      std::fprintf(stderr, "velnora-skin-shot: %s is not a readable zip\n", skin_path.c_str());
      return 1;
    }
  } else {
    const auto res = platform::FindModuleResource("ZIPRES", 102);
    if (!ui::CPaintManagerUI::SetResourceZip(res.data(), res.size())) {
      std::fputs("velnora-skin-shot: the built-in skin cannot be read\n", stderr);
      return 1;
    }
  }
  ui::CPaintManagerUI pm;
  if (!pm.LoadLayout(positional[0])) {
    std::fprintf(stderr, "velnora-skin-shot: %s\n", pm.error().c_str());
    return 1;
  }
  // The size is set before the changes because --hot aims at a control's current box.
  if (!size_text.empty()) {
    auto size = ui::ParseSize(size_text);
    if (!size) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    pm.SetClientSize(*size);
  }
  for (const Change& ch : changes)
    if (!Apply(pm, ch)) return 1;
  if (!ui::RenderToPng(pm, positional[1], scale)) {
    std::fprintf(stderr, "velnora-skin-shot: cannot write %s\n", positional[1].c_str());
    return 1;
  }
  // Runs after the changes, so the list reflects them, and is skipped if the PNG could not be
  // written.
  if (boxes) PrintBoxes(pm.GetRoot());
  return 0;
}
