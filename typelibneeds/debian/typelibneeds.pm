#!/usr/bin/perl
# dh's sequence addon: dh_typelibneeds fills ${gir:Depends} and ${gir:Recommends}
# before dh_gencontrol writes them into the packages.
use warnings;
use strict;
use Debian::Debhelper::Dh_Lib;

insert_before('dh_gencontrol', 'dh_typelibneeds');

1;
