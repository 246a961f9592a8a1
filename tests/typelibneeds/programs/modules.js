import Gtk from 'gi://Gtk?version=4.0';
import 'gi://Adw?version=1';
import GLib from 'gi://GLib';
const Soup = (await import('gi://Soup?version=3.0')).default;
