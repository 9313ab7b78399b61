/*
 * Builds catalog documents as nested variant maps from JSON literals and derives altered copies of
 * them for the tests. A test takes a base document and passes it to patched() with a map of dotted
 * paths to new values. patched() walks each path with setAt(), which copies every level it enters,
 * changes the innermost one and stores the copies back on the way out. The base document is left
 * untouched, so one patch cannot leak into the next test row.
 */
#pragma once

// moc need not read the fixtures (their raw JSON strings trip its tokenizer).
#ifndef Q_MOC_RUN

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "backend/Value.h"

// Marks a key for removal in a patch.
struct Removed {};
// Lets a QVariant carry the marker, so a removal can sit in the same patch map as ordinary values.
Q_DECLARE_METATYPE(Removed)

// Catalog documents for the model tests, and a way to change one place deep inside them.
namespace catalogfixtures {

// Malformed JSON is not reported: the parse gives a null document, and so an empty map. A typo in
// a literal therefore shows up as missing keys in the decoder.
inline QVariantMap fromJson(const char* json) {
  return QJsonDocument::fromJson(QByteArray(json)).toVariant().toMap();
}

// Only the required keys.
inline QVariantMap minimalDocument() {
  // "parameters" is empty but must stay, since the key itself is required; only its contents are
  // optional.
  return fromJson(R"({"id": "mini", "name": "Mini", "provider": "fal", "type": ["text-to-image"],
    "category": "image", "credits": 1, "parameters": {},
    "features": {"img2img": false, "inpainting": false, "controlnet": false},
    "enabled": true, "order": 1})");
}

// Every field and every descriptor kind present.
inline QVariantMap fullDocument() {
  // The model tests compare this text with a model written out by hand, and their patches name its
  // paths, so a change here needs the same change there. "resolution" and "background" have no
  // default, and the "16:9" option has no label or credits, so absent inner values are covered
  // too.
  QVariantMap doc = fromJson(R"({
    "id": "full-model", "name": "Full Model", "provider": "replicate",
    "t2iEndpoint": "acme/full", "i2iEndpoint": "acme/full/edit",
    "type": ["text-to-image", "image-to-image"], "category": "image",
    "credits": 3, "i2iCredits": 4, "costDescription": "3 credits per image",
    "thumbnailUrl": "https://cdn.example.com/full.png", "description": "Everything",
    "minAppVersion": "1.0.0",
    "parameters": {
      "prompt_required": true,
      "aspect_ratio": {"options": [{"value": "1:1", "label": "Square", "credits": 2},
                                   {"value": "16:9"}], "default": "1:1", "required": true},
      "supports_custom_aspect_ratio": false,
      "num_images": {"min": 1, "max": 4, "default": 1, "required": true},
      "output_format": {"options": ["png", "jpeg"], "default": "png", "required": false},
      "resolution": {"options": [{"value": "1K"}, {"value": "2K", "label": "2K", "credits": 6}],
                     "required": false},
      "supports_input_image": true, "supports_multiple_images": true,
      "max_images": 4, "min_images": 0, "input_images_required": false,
      "guidance_scale": {"min": 1.5, "max": 20, "step": 0.5, "default": 3.5, "required": false},
      "num_inference_steps": {"min": 1, "max": 50, "default": 28, "required": false},
      "strength": {"min": 0, "max": 1, "step": 0.05, "default": 0.75, "required": false},
      "acceleration": {"options": ["none", "regular", "high"], "default": "regular",
                       "required": false},
      "enable_prompt_expansion": {"default": false, "required": false},
      "quality": {"options": [{"value": "low", "credits": 1}, {"value": "high", "label": "High",
                  "credits": 5}], "default": "low", "required": false},
      "background": {"options": ["auto", "transparent"], "required": false},
      "input_fidelity": {"options": ["low", "high"], "default": "low", "required": false}
    },
    "features": {"img2img": true, "inpainting": false, "controlnet": true},
    "enabled": true, "order": 7,
    "apiMappings": {"prompt": "prompt", "aspect_ratio": "aspect_ratio", "num_images": "n",
                    "seed": "seed", "input_images": "image_urls"},
    "example": {"prompt": "A lighthouse", "inputImages": [],
                "outputImages": ["https://cdn.example.com/a.png", "https://cdn.example.com/b.png"],
                "aspectRatio": "1:1", "resolution": "1K", "numImages": 2}
  })");
  return doc;
}

// setAt() recognises the marker by its type, which keeps removing a key distinct from setting it
// to null.
inline QVariant removed() { return QVariant::fromValue(Removed{}); }

// Sets (or removes) the value at a dotted path; numeric segments index into lists.
inline void setAt(QVariant& node, QStringList path, const QVariant& value) {
  // The path is taken by value, so shortening it here leaves the caller's list alone. It must hold
  // at least one segment.
  const QString head = path.takeFirst();
  bool isIndex = false;
  // A segment that parses as a number always means a list position, so a map key made only of
  // digits cannot be reached. The position must already exist, because the list is not extended.
  const int index = head.toInt(&isIndex);
  const bool remove = value.metaType() == QMetaType::fromType<Removed>();
  if (isIndex) {
    QVariantList list = node.toList();
    if (path.isEmpty()) {
      if (remove)
        list.removeAt(index);
      else
        list[index] = value;
    } else {
      setAt(list[index], path, value);
    }
    // toList() returned a copy, so without this the change would be lost.
    node = list;
    return;
  }
  QVariantMap map = node.toMap();
  if (path.isEmpty()) {
    if (remove)
      map.remove(head);
    else
      map.insert(head, value);
  } else {
    // A missing key gives an invalid variant, which the next level reads as an empty map. Setting
    // "a.b" where "a" is absent therefore creates "a".
    QVariant child = map.value(head);
    setAt(child, path, value);
    map.insert(head, child);
  }
  node = map;
}

// Applies a patch of dotted path -> new value (null sets null, removed() removes the key).
inline QVariantMap patched(const QVariantMap& document, const QVariantMap& patch) {
  QVariant root = document;
  // The patch is a sorted map, so its entries apply in key order, not in the order written. A
  // parent path sorts before its children: "example" would be replaced before "example.numImages"
  // is set inside it.
  for (auto it = patch.begin(); it != patch.end(); ++it)
    setAt(root, it.key().split(QLatin1Char('.')), it.value());
  return root.toMap();
}

}  // namespace catalogfixtures

#endif  // Q_MOC_RUN
