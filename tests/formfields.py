# Prints the form fields of a PDF as JSON, read by pypdf (Debian's python3-pypdf): each field's
# type, value and flags, and each widget's appearance state, page, rectangle, /MK /R and normal
# appearance stream(s) decoded with the frame (/BBox, /Matrix) of a single one, so tests see a
# saved form as another reader would.
import json
import sys

from pypdf import PdfReader
from pypdf.generic import DictionaryObject, NameObject


def text(v):
    if v is None:
        return None
    if isinstance(v, list):
        return [str(x) for x in v]
    return str(v)


def streams(ap):
    if ap is None:
        return {}
    n = ap.get_object().get('/N')
    if n is None:
        return {}
    n = n.get_object()
    if hasattr(n, 'get_data'):
        return {'': n.get_data().decode('latin-1')}
    out = {}
    for k, s in n.items():
        out[str(k)] = s.get_object().get_data().decode('latin-1')
    return out


def frame(ap, key):
    if ap is None:
        return None
    n = ap.get_object().get('/N')
    if n is None or not hasattr(n.get_object(), 'get_data'):
        return None
    v = n.get_object().get(key)
    return [float(x) for x in v] if v is not None else None


def numbers(v):
    return [float(x) for x in v] if v is not None else None


def fonts(ap):
    names = []
    if ap is None:
        return names
    n = ap.get_object().get('/N')
    if n is None or not hasattr(n.get_object(), 'get_data'):
        return names
    res = n.get_object().get('/Resources')
    if res is None:
        return names
    for _, f in (res.get_object().get('/Font') or {}).items():
        names.append(str(f.get_object().get('/BaseFont')))
    return names


reader = PdfReader(sys.argv[1])
fields = {}
for pi, page in enumerate(reader.pages):
    for ref in page.get('/Annots') or []:
        w = ref.get_object()
        if w.get('/Subtype') != '/Widget':
            continue
        f = w if '/T' in w else w['/Parent'].get_object()
        name = str(f['/T'])
        entry = fields.setdefault(name, {
            'type': text(f.get('/FT')),
            'value': text(f.get('/V')),
            'flags': int(f.get('/Ff', 0)),
            'da': text(f.get('/DA')),
            'widgets': [],
        })
        entry['widgets'].append({
            'page': pi,
            'as': text(w.get('/AS')),
            'da': text(w.get('/DA')),
            'ap': streams(w.get('/AP')),
            'fonts': fonts(w.get('/AP')),
            'rect': numbers(w.get('/Rect')),
            'r': int((w.get('/MK') or {}).get('/R', 0)),
            'bbox': frame(w.get('/AP'), '/BBox'),
            'matrix': frame(w.get('/AP'), '/Matrix'),
        })
acro = reader.trailer['/Root'].get('/AcroForm')
print(json.dumps({'fields': fields, 'count': len(acro.get_object()['/Fields']) if acro else 0}))
