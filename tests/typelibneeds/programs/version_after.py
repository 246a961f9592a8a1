from gi.repository import Gst
import gi
gi.require_versions({'Gst': '1.0',
                     'GstVideo': '1.0'})
