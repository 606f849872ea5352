#include "support/config/LayeredConfig.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "support/log/Log.h"
#include "support/properties/PropertiesReader.h"

namespace quendor::support::config {
namespace {

namespace fs = std::filesystem;

const std::string kProdPrefix = "%prod.";

// One layer: its plain keys and, separately, its "%prod." keys (stored
// without the prefix). Within a layer the "%prod." form wins.
struct Layer {
  std::string origin;
  std::map<std::string, std::string> plain;
  std::map<std::string, std::string> prod;

  // First occurrence wins, so that a layer can be filled in reading order
  // with first-wins semantics; callers wanting last-wins erase first.
  void add(const std::string& key, const std::string& value) {
    if (key.empty()) return;
    if (key[0] != '%') {
      plain.emplace(key, value);
    } else if (key.size() > kProdPrefix.size() && key.compare(0, kProdPrefix.size(), kProdPrefix) == 0) {
      prod.emplace(key.substr(kProdPrefix.size()), value);
    }
    // Keys of any other profile do not apply.
  }

  const std::string* find(const std::string& key) const {
    if (auto it = prod.find(key); it != prod.end()) return &it->second;
    if (auto it = plain.find(key); it != plain.end()) return &it->second;
    return nullptr;
  }
};

std::string envName(const std::string& key) {
  std::string out = key;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      c = '_';
    }
  }
  return out;
}

// The text of a parser's message that is the same whatever the input: some
// messages of the YAML library end in ": " and a piece of the text read (an
// escape character, a code point), which may be part of a secret.
std::string fixedPart(const std::string& message) { return message.substr(0, message.find(':')); }

void flattenYaml(const YAML::Node& node, const std::string& prefix, Layer& out, const std::string& file) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      for (auto it = node.begin(); it != node.end(); ++it) {
        const YAML::Node key = it->first;
        if (!key.IsScalar())
          throw ConfigurationError(fmt::format("Cannot read configuration file {}: line {}: a key must be text",
                                               file, key.Mark().line + 1));
        const std::string child = prefix.empty() ? key.Scalar() : prefix + "." + key.Scalar();
        flattenYaml(it->second, child, out, file);
      }
      break;
    case YAML::NodeType::Sequence: {
      std::size_t i = 0;
      // A list of texts is also given as its plain comma-separated key, so
      // that a YAML list replaces a list of a lower layer as a whole; not
      // when an element holds a comma, which the plain form would split.
      bool plain = node.size() > 0;
      std::string joined;
      for (auto it = node.begin(); it != node.end(); ++it, ++i) {
        const YAML::Node element = *it;
        if (element.IsScalar() && element.Scalar().find(',') == std::string::npos) {
          joined += (i == 0 ? "" : ",") + element.Scalar();
        } else if (element.IsNull()) {
          joined += (i == 0 ? "" : ",");
        } else {
          plain = false;
        }
        flattenYaml(element, fmt::format("{}[{}]", prefix, i), out, file);
      }
      if (plain && !prefix.empty()) out.add(prefix, joined);
      break;
    }
    case YAML::NodeType::Scalar:
      if (prefix.empty())
        throw ConfigurationError(fmt::format("Cannot read configuration file {}: the top level must be a mapping", file));
      out.add(prefix, node.Scalar());
      break;
    case YAML::NodeType::Null:
      if (!prefix.empty()) out.add(prefix, "");
      break;
    case YAML::NodeType::Undefined:
      break;
  }
}

// Receives parser events and keeps nothing: used only to count documents.
class DiscardingHandler final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The YAML library's multi-document loader can produce empty documents
// without end for some malformed input (a stray "," at the start of a
// document) and so never return. A text cannot hold more documents than it
// has characters: count them first, with that bound.
void checkDocumentCount(const std::string& text, const std::string& file) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  DiscardingHandler handler;
  std::size_t documents = 0;
  while (parser.HandleNextDocument(handler)) {
    if (++documents > text.size() + 1)
      throw ConfigurationError(fmt::format("Cannot parse configuration file {}: it is not valid YAML", file));
  }
}

// Parses YAML text into a layer. `file` names the source in messages.
void readYaml(const std::string& text, const std::string& file, Layer& out) {
  std::vector<YAML::Node> docs;
  try {
    checkDocumentCount(text, file);
    docs = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    // The message names the position only, never the text around it.
    throw ConfigurationError(fmt::format("Cannot parse configuration file {}: line {}, column {}: {}", file,
                                         e.mark.line + 1, e.mark.column + 1, fixedPart(e.msg)));
  }
  for (const YAML::Node& doc : docs) {
    if (!doc.IsMap() && !doc.IsNull())
      throw ConfigurationError(fmt::format("Cannot read configuration file {}: the top level must be a mapping", file));
    flattenYaml(doc, "", out, file);
  }
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IoError(fmt::format("Cannot open configuration file {}: {}", path.string(), std::strerror(errno)));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw IoError(fmt::format("Cannot read configuration file {}", path.string()));
  return buffer.str();
}

// A name ends in a suffix also when it is nothing but the suffix (".yaml").
bool endsWith(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hasConfigExtension(const std::string& name) {
  return endsWith(name, ".properties") || endsWith(name, ".yaml") || endsWith(name, ".yml");
}

}  // namespace

struct LayeredConfig::Impl {
  std::vector<Layer> layers;  // built-in, then files in reading order (lowest first)
  std::map<std::string, std::string> environment;
  Layer properties{"-D", {}, {}};
  std::shared_ptr<ConfigInterceptor> interceptor;
  std::vector<std::string> keys;  // sorted, each once

  // Bounds on one lookup, so that placeholders that refer to each other many
  // times over cannot make start-up run or grow without end.
  static constexpr std::size_t kMaxLookups = 100000;
  static constexpr std::size_t kMaxValueBytes = 1024 * 1024;

  // One key whose value is being expanded, and where that value came from.
  struct Expansion {
    std::string key;
    std::string origin;
  };

  // The state of one lookup: the keys whose expansion is under way (to catch
  // cycles and to name the key and origin of a problem) and how many keys it
  // has resolved so far.
  struct Stack {
    std::vector<Expansion> keys;
    std::size_t lookups = 0;

    bool expanding(const std::string& key) const {
      return std::any_of(keys.begin(), keys.end(), [&](const Expansion& e) { return e.key == key; });
    }
    // A problem of the whole lookup, reported under the outermost key.
    [[noreturn]] void fail(const std::string& key, const std::string& reason) const {
      if (keys.empty()) throw ConfigKeyError(key, reason);
      throw ConfigKeyError(keys.front().key, reason, keys.front().origin);
    }
  };

  // Passes an interceptor's lookups on; remembers the origin of the value of
  // the intercepted key, to name it when the interceptor fails.
  class Context final : public LookupContext {
   public:
    Context(const Impl& impl, Stack& stack, const std::string& key) : impl_(impl), stack_(stack), key_(key) {}
    std::optional<ConfigValue> proceed(const std::string& key) override {
      auto value = impl_.resolve(key, stack_);
      if (value && key == key_) origin_ = value->origin;
      return value;
    }
    const std::string& origin() const { return origin_; }

   private:
    const Impl& impl_;
    Stack& stack_;
    const std::string& key_;
    std::string origin_;
  };

  // The highest layer's raw text for the key, before placeholders.
  std::optional<ConfigValue> raw(const std::string& key) const {
    if (const std::string* v = properties.find(key)) return ConfigValue{*v, properties.origin};
    for (const std::string& candidate : {kProdPrefix + key, key}) {
      const std::string name = envName(candidate);
      if (auto it = environment.find(name); it != environment.end())
        return ConfigValue{it->second, "environment variable " + name};
    }
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
      if (const std::string* v = it->find(key)) return ConfigValue{*v, it->origin};
    return std::nullopt;
  }

  // Layers, profile and placeholders; no interceptor for this key.
  std::optional<ConfigValue> resolve(const std::string& key, Stack& stack) const {
    if (++stack.lookups > kMaxLookups) stack.fail(key, "the placeholders refer to too many values");
    auto value = raw(key);
    if (!value || value->value.empty()) return std::nullopt;
    if (stack.expanding(key)) stack.fail(key, "the placeholders refer back to a value that holds them");
    stack.keys.push_back({key, value->origin});
    struct Pop {
      Stack& s;
      ~Pop() { s.keys.pop_back(); }
    } pop{stack};
    value->value = expand(value->value, stack);
    if (value->value.empty()) return std::nullopt;
    return value;
  }

  // The whole lookup of one key: the interceptor, when there is one, around
  // resolve.
  std::optional<ConfigValue> lookup(const std::string& key, Stack& stack) const {
    if (!interceptor) return resolve(key, stack);
    Context context(*this, stack, key);
    std::optional<ConfigValue> value;
    try {
      value = interceptor->getValue(context, key);
    } catch (const ConfigKeyError&) {
      throw;
    } catch (const std::exception& e) {
      // The interceptor's own message, which names no value.
      throw ConfigKeyError(key, e.what(), context.origin());
    }
    if (value && value->value.empty()) return std::nullopt;
    return value;
  }

  std::string expand(const std::string& text, Stack& stack) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      if (text.compare(i, 2, "${") != 0) {
        out += text[i++];
        continue;
      }
      // Find the matching "}", allowing placeholders nested in the default.
      std::size_t j = i + 2;
      int depth = 1;
      while (j < text.size()) {
        if (text.compare(j, 2, "${") == 0) {
          ++depth;
          j += 2;
          continue;
        }
        if (text[j] == '}' && --depth == 0) break;
        ++j;
      }
      if (j >= text.size()) {  // unterminated: plain text
        out.append(text, i, std::string::npos);
        break;
      }
      const std::string inner = text.substr(i + 2, j - i - 2);
      const std::size_t colon = inner.find(':');
      const std::string key = inner.substr(0, colon);
      if (auto v = lookup(key, stack)) {
        out += v->value;
      } else if (colon != std::string::npos) {
        out += expand(inner.substr(colon + 1), stack);
      } else if (stack.keys.empty()) {
        throw ConfigKeyError(key, "a placeholder has no value and no default");
      } else {
        // Reported under the key whose own value holds the placeholder.
        throw ConfigKeyError(stack.keys.back().key, "a placeholder in the value has no value and no default",
                             stack.keys.back().origin);
      }
      if (out.size() > kMaxValueBytes) stack.fail(key, "the expanded value is longer than 1 MiB");
      i = j + 1;
    }
    return out;
  }

  std::optional<ConfigValue> get(const std::string& key) const {
    Stack stack;
    return lookup(key, stack);
  }

  void collectKeys() {
    std::set<std::string> all;
    auto addLayer = [&](const Layer& layer) {
      for (const auto& [k, v] : layer.plain) all.insert(k);
      for (const auto& [k, v] : layer.prod) all.insert(k);
    };
    for (const Layer& layer : layers) addLayer(layer);
    addLayer(properties);
    keys.assign(all.begin(), all.end());
  }
};

LayeredConfig LayeredConfig::load(const Options& options) {
  static const auto logger = log::getLogger("quendor.support.config.LayeredConfig");
  auto impl = std::make_shared<Impl>();

  Layer builtIn{"built-in", {}, {}};
  readYaml(options.builtInYaml, "(built-in)", builtIn);
  impl->layers.push_back(std::move(builtIn));

  // A repeated -D keeps its last value: later arguments override earlier ones,
  // and Layer::add keeps the first it sees.
  for (auto it = options.arguments.rbegin(); it != options.arguments.rend(); ++it) {
    const std::string& arg = *it;
    if (arg.size() < 3 || arg.compare(0, 2, "-D") != 0) continue;
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      impl->properties.add(arg.substr(2), "");
    } else {
      impl->properties.add(arg.substr(2, eq - 2), arg.substr(eq + 1));
    }
  }

  for (const std::string& entry : options.environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    impl->environment.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }

  // The directory is a setting of the built-in layer, the environment and the
  // process properties only (the files cannot move themselves).
  std::optional<std::string> location;
  {
    Impl::Stack stack;
    if (auto v = impl->resolve(kConfigLocationKey, stack)) location = v->value;
  }
  impl->interceptor = options.interceptor;

  std::vector<std::string> problems;
  if (location) {
    const fs::path dir(*location);
    std::vector<fs::path> files;
    std::error_code ec;
    const bool isDir = fs::is_directory(dir, ec);
    if (isDir) {
      fs::directory_iterator it(dir, ec), end;
      if (ec)
        throw ConfigurationError(
            fmt::format("Cannot read the configuration directory {}: {}", dir.string(), ec.message()));
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        std::error_code fileEc;
        if (hasConfigExtension(name) && fs::is_regular_file(it->path(), fileEc)) files.push_back(it->path());
      }
      if (ec)
        throw ConfigurationError(
            fmt::format("Cannot read the configuration directory {}: {}", dir.string(), ec.message()));
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    if (files.empty()) QLOG_WARN(logger, "No configuration files found in {}", dir.string());

    for (const fs::path& file : files) {
      Layer layer{"file " + file.string(), {}, {}};
      try {
        const std::string name = file.filename().string();
        if (endsWith(name, ".properties")) {
          // The reader keeps the last value of a repeated key already.
          for (const auto& [k, v] : properties::PropertiesReader::readFile(file.string())) layer.add(k, v);
        } else {
          readYaml(readWholeFile(file), file.string(), layer);
        }
        impl->layers.push_back(std::move(layer));
      } catch (const ConfigurationError& e) {
        problems.push_back(e.what());
      } catch (const IoError& e) {
        problems.push_back(fmt::format("Cannot read configuration file {}: {}", file.string(), e.what()));
      } catch (const MalformedInputError& e) {
        problems.push_back(fmt::format("Cannot parse configuration file {}: {}", file.string(), e.what()));
      }
    }
  }
  if (!problems.empty()) {
    std::string message = "The configuration files cannot be read:";
    for (const std::string& p : problems) message += "\n  " + p;
    throw ConfigurationError(message);
  }

  impl->collectKeys();
  LayeredConfig config;
  config.impl_ = std::move(impl);
  return config;
}

std::optional<std::string> LayeredConfig::get(const std::string& key) const {
  auto value = impl_->get(key);
  if (!value) return std::nullopt;
  return std::move(value->value);
}

std::optional<ConfigValue> LayeredConfig::getValue(const std::string& key) const { return impl_->get(key); }

std::vector<std::string> LayeredConfig::keys() const { return impl_->keys; }

std::vector<std::string> LayeredConfig::getList(const std::string& key) const {
  std::vector<std::string> out;
  if (auto plain = get(key)) {
    std::size_t start = 0;
    while (start <= plain->size()) {
      std::size_t comma = plain->find(',', start);
      if (comma == std::string::npos) comma = plain->size();
      if (comma > start) out.push_back(plain->substr(start, comma - start));
      start = comma + 1;
    }
    return out;
  }
  // Indexed elements: keys of the exact form key[n].
  const std::string prefix = key + "[";
  std::set<unsigned long> indexes;
  const auto& keys = impl_->keys;
  for (auto it = std::lower_bound(keys.begin(), keys.end(), prefix);
       it != keys.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
    const std::string rest = it->substr(prefix.size());
    if (rest.size() < 2 || rest.back() != ']' || rest.size() > 10) continue;
    const std::string digits = rest.substr(0, rest.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (digits.size() > 1 && digits[0] == '0') continue;  // only the canonical form names an element
    indexes.insert(std::stoul(digits));
  }
  for (unsigned long i : indexes)
    if (auto element = get(fmt::format("{}[{}]", key, i))) out.push_back(std::move(*element));
  return out;
}

std::vector<std::string> LayeredConfig::childNames(const std::string& prefix) const {
  std::set<std::string> names;
  const std::string start = prefix + ".";
  const auto& keys = impl_->keys;
  for (auto it = std::lower_bound(keys.begin(), keys.end(), start);
       it != keys.end() && it->compare(0, start.size(), start) == 0; ++it) {
    const std::string rest = it->substr(start.size());
    const std::string name = rest.substr(0, rest.find_first_of(".["));
    if (!name.empty()) names.insert(name);
  }
  return {names.begin(), names.end()};
}

}  // namespace quendor::support::config
