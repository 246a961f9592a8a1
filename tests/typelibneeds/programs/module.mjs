import Gio from 'gi://Gio?version=2.0';
